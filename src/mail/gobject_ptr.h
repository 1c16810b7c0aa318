// One owning handle for every GLib object the engines hold (GMime streams and parsers, libgsf
// inputs and outputs): the reference taken is released on every path.
#pragma once

#include <glib-object.h>

#include <memory>

namespace vantix::mail {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};

// A GObject-derived handle holding one reference.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace vantix::mail
