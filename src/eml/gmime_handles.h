// Owning wrappers for GLib/GMime handles, so every reference taken is released on every path.
#pragma once

#include <memory>

#include <gmime/gmime.h>

#include "mail/gobject_ptr.h"

namespace vantix::eml {

// A GObject-derived handle (GMimeStream, GMimeParser, GMimeMessage, ...) holding one reference.
using mail::GObjectPtr;

struct GFreeDeleter {
  void operator()(gpointer memory) const { g_free(memory); }
};
// A string or buffer allocated by GLib.
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct ParserOptionsDeleter {
  void operator()(GMimeParserOptions* options) const {
    if (options) g_mime_parser_options_free(options);
  }
};
using ParserOptionsPtr = std::unique_ptr<GMimeParserOptions, ParserOptionsDeleter>;

struct FormatOptionsDeleter {
  void operator()(GMimeFormatOptions* options) const {
    if (options) g_mime_format_options_free(options);
  }
};
using FormatOptionsPtr = std::unique_ptr<GMimeFormatOptions, FormatOptionsDeleter>;

}  // namespace vantix::eml
