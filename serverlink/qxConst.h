// Constants of the library server link: the earliest date the server's
// records use and the catalogue-service hosts the server record falls back
// on. Values of the deployment; nothing here changes at run time.
//
// Thread-safety: constants only.
#pragma once

#include "DateTime.h"

// 1 January 1950, the earliest date the server's records hold.
inline constexpr TDateTime EarliestDate = 18264.0;

// The catalogue service's Z39.50 host, written into a fresh server record.
inline constexpr const char* SCISz3950Host = "z3950.scis.example.org";
// The catalogue service's host, read when a server record names none.
inline constexpr const char* SCISserviceHost = "scis.example.org";
