// Constants of the library server link: the earliest date the server's
// records use, the catalogue-service hosts the server record falls back on
// and the default resource field lists (comma text). Values of the
// deployment; nothing here changes at run time.
//
// Thread-safety: constants only.
#pragma once

#include <string_view>

#include "DateTime.h"

// 1 January 1950, the earliest date the server's records hold.
inline constexpr TDateTime EarliestDate = 18264.0;

// The catalogue service's Z39.50 host, written into a fresh server record.
inline constexpr const char* SCISz3950Host = "z3950.scis.example.org";
// The catalogue service's host, read when a server record names none.
inline constexpr const char* SCISserviceHost = "scis.example.org";

// Resource fields offered for searching, in detailed searching, shown for
// copies and shown as bibliographic details, until the server says otherwise.
inline constexpr std::string_view DefSearchableText =
    "dewey,title,author,gmd,series,subject,subtitle,respillus,notes";
inline constexpr std::string_view DefSearchDetailText =
    "dewey,title,author,gmd,series,subject,respillus,isbn,edition,barcode,subtitle,publisher,"
    "pubplace,pubdate,extent,condition,acqsup,acqprice,user1,user2,url,notes";
inline constexpr std::string_view DefCopyFieldsText = "title,author,gmd";
inline constexpr std::string_view DefBibFieldsText =
    "title,author,publisher,pubplace,pubdate,edition,dewey,notes";
