#pragma once
// The JSON model, its compact writer and the body reader.
#include "web/json/reader.h"
#include "web/json/value.h"
#include "web/json/writer.h"
