// Owning handles for GLib/libgsf objects.
#pragma once

#include <glib-object.h>
#include <gsf/gsf.h>

#include <memory>

namespace vantix::msg {

struct GObjectUnref {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// libgsf keeps global type state; initialise it once per process.
void EnsureGsfInitialized();

}  // namespace vantix::msg
