// Owning handles for GLib/libgsf objects.
#pragma once

#include <glib-object.h>
#include <gsf/gsf.h>

#include <memory>

#include "mail/gobject_ptr.h"

namespace vantix::msg {

// A libgsf object (GsfInput, GsfOutput, ...) holding one reference.
template <typename T>
using GPtr = mail::GObjectPtr<T>;

struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// libgsf keeps global type state; initialise it once per process.
void EnsureGsfInitialized();

}  // namespace vantix::msg
