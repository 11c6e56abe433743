# Sources of the routes: Mail of fiscal documents.
target_sources(tessaro_routes PRIVATE correio/correio.cpp correio/smtp.cpp)
