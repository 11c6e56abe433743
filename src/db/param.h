#pragma once
// A value bound to a statement parameter.
#include <cstdint>
#include <string>

#include "util/brformat.h"

namespace tessaro::db {

struct Param {
  enum class Kind { Null, Integer, Double, Text, Decimal, Date, Time, Timestamp, Blob };
  Kind kind = Kind::Null;
  std::int64_t i = 0;     // Integer
  double d = 0;           // Double
  std::string s;          // Text (UTF-8), Decimal (plain text with '.', e.g. "-12.50"), Blob (raw bytes)
  util::DateTime dt;      // Date (dt.date), Time (dt.time), Timestamp

  static Param Null() { return {}; }
  static Param Int(std::int64_t v) { Param p; p.kind = Kind::Integer; p.i = v; return p; }
  static Param Dbl(double v) { Param p; p.kind = Kind::Double; p.d = v; return p; }
  static Param Text(std::string v) { Param p; p.kind = Kind::Text; p.s = std::move(v); return p; }
  static Param Dec(std::string v) { Param p; p.kind = Kind::Decimal; p.s = std::move(v); return p; }
  static Param OfDate(util::Date v) { Param p; p.kind = Kind::Date; p.dt.date = v; return p; }
  static Param OfTime(util::Time v) { Param p; p.kind = Kind::Time; p.dt.time = v; return p; }
  static Param OfTimestamp(util::DateTime v) { Param p; p.kind = Kind::Timestamp; p.dt = v; return p; }
  static Param OfBlob(std::string bytes) { Param p; p.kind = Kind::Blob; p.s = std::move(bytes); return p; }
};

}  // namespace tessaro::db
