// The merge audit texts recorded under field-set handles: read and drop.
#include <string>

#include "capi/frame.hpp"
#include "landbase/landbase.h"
#include "landbase/registry.hpp"

// Gives access to the audit text stored beside a field-set handle: the read passes it to the
// caller's buffer through text_out, or sets the last error and yields -1 if the handle has none,
// and the drop reports no status.
int64_t nimbra_static_highres_audit_json(uint64_t fieldset, uint8_t* buf, size_t cap) {
  landbase::capi::last_error().clear();
  return landbase::capi::guarded(std::int64_t{-1}, [&]() -> std::int64_t {
    const auto text = landbase::lookup_fieldset_audit(fieldset);
    if (!text)
      return landbase::capi::set_last_error_string("no audit recorded for fieldset " + std::to_string(fieldset)), -1;
    return landbase::capi::text_out(*text, buf, cap);
  });
}

void nimbra_static_highres_audit_drop(uint64_t fieldset) {
  landbase::capi::guarded(0, [&] {
    landbase::drop_fieldset_audit(fieldset);
    return 0;
  });
}
