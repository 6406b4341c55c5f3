#pragma once
// The page script's native helper for setData.
#include <vesk/context.h>
#include <vesk/value.h>

namespace orvane::ovapp::appservice {

// entries(updates): applies the page-data check to `updates` and each of its
// own enumerable entries, in one walk that also writes each entry's value as
// JSON text, byte for byte as JSON.stringify would. Returns one flat array
// with key, value and text for each entry in key order; the text is undefined for an undefined
// value, or when the standard prototypes were given a toJSON (the script then
// serialises). Throws the check's TypeErrors.
vesk::Result<vesk::Value> page_data_entries(const vesk::CallInfo& call);

}  // namespace orvane::ovapp::appservice
