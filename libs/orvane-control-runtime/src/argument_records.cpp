/*
 * Decodes the parameters of control commands into typed argument records. A decoder pairs a static
 * table of field names with a callback that gets a field's index and a reader, and stores the
 * value in the matching member. The index is the position in the table, so the table and the
 * callback must change together. Plain records go through decode_params_record; records that also
 * describe an element go through decode_targeted_record, which reads the target from the members
 * the table does not name. The decoders share no mutable state, and the callbacks apply no rules
 * that tie one field to another.
 */
#include "orvane/control_runtime/argument_records.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "field_readers.h"

namespace orvane::control_runtime {

namespace browser_args {

// With an empty table there is no index to handle, so the callback only reports success; it is
// there because the shared decoder takes one.
Decoded<EmptyArgs> decode_empty_args(const Params& params) {
    static constexpr RecordSpec kSpec{"EmptyArgs", {}};
    return decode_params_record<EmptyArgs>(params, kSpec, [](EmptyArgs&, std::size_t, Reader&) -> Status { return {}; });
}

// The callback ignores the index because the table has a single row. A second row would need a
// test on the index, or both values would be written to tab_id.
Decoded<TabArgs> decode_tab_args(const Params& params) {
    static constexpr Field kFields[] = {{"tab_id", true}};
    static constexpr RecordSpec kSpec{"TabArgs", kFields};
    return decode_params_record<TabArgs>(params, kSpec,
                                         [](TabArgs& o, std::size_t, Reader& r) { return fields::text(r, o.tab_id); });
}

// Only url is marked true in the table. The other three use readers for optional text or, for
// placement, a reader of its own.
Decoded<OpenArgs> decode_open_args(const Params& params) {
    static constexpr Field kFields[] = {{"url", true}, {"tab_id"}, {"placement"}, {"owner"}};
    static constexpr RecordSpec kSpec{"OpenArgs", kFields};
    return decode_params_record<OpenArgs>(params, kSpec, [](OpenArgs& o, std::size_t i, Reader& r) -> Status {
        switch (i) {
            case 0: return fields::text(r, o.url);
            case 1: return fields::opt_text(r, o.tab_id);
            // read_open_placement returns a result and not a Status; read_into stores the value in
            // the record and gives the Status the callback must return.
            case 2: return json::read_into(o.placement, read_open_placement(r));
            // The default branch stands for the last row, here index 3. A row added at the end
            // would land here as well and overwrite owner until it gets a case of its own.
            default: return fields::opt_text(r, o.owner);
        }
    });
}

// With two rows a conditional replaces the switch: index 0 is the text, and any other index is
// taken as reload. A third row would need a switch.
Decoded<UserAgentSetArgs> decode_user_agent_set_args(const Params& params) {
    static constexpr Field kFields[] = {{"user_agent", true}, {"reload"}};
    static constexpr RecordSpec kSpec{"UserAgentSetArgs", kFields};
    return decode_params_record<UserAgentSetArgs>(params, kSpec, [](UserAgentSetArgs& o, std::size_t i, Reader& r) {
        return i == 0 ? fields::text(r, o.user_agent) : fields::flag(r, o.reload);
    });
}

// The row for reload has index 0 here, while it has index 1 in the record that sets the user
// agent; indexes hold for one table only.
Decoded<UserAgentResetArgs> decode_user_agent_reset_args(const Params& params) {
    static constexpr Field kFields[] = {{"reload"}};
    static constexpr RecordSpec kSpec{"UserAgentResetArgs", kFields};
    return decode_params_record<UserAgentResetArgs>(
        params, kSpec, [](UserAgentResetArgs& o, std::size_t, Reader& r) { return fields::flag(r, o.reload); });
}

// The tab and the script are marked true. The two flags and the timeout may be left out.
Decoded<EvalArgs> decode_eval_args(const Params& params) {
    static constexpr Field kFields[] = {{"tab_id", true}, {"js", true}, {"wait_navigation"}, {"complete"}, {"timeout_ms"}};
    static constexpr RecordSpec kSpec{"EvalArgs", kFields};
    return decode_params_record<EvalArgs>(params, kSpec, [](EvalArgs& o, std::size_t i, Reader& r) -> Status {
        switch (i) {
            case 0: return fields::text(r, o.tab_id);
            case 1: return fields::text(r, o.js);
            case 2: return fields::flag(r, o.wait_navigation);
            case 3: return fields::flag(r, o.complete);
            // The timeout is stored as read. The callback puts in no default and no upper limit,
            // so the code that uses the record has to choose both.
            default: return fields::opt_u64(r, o.timeout_ms);
        }
    });
}

// Both tab_id and selector are marked true, so the selector is a plain text member here and not
// part of an element target as in the targeted records further down.
Decoded<SelectorArgs> decode_selector_args(const Params& params) {
    static constexpr Field kFields[] = {{"tab_id", true}, {"selector", true}, {"max_text"}, {"full"}};
    static constexpr RecordSpec kSpec{"SelectorArgs", kFields};
    return decode_params_record<SelectorArgs>(params, kSpec, [](SelectorArgs& o, std::size_t i, Reader& r) -> Status {
        switch (i) {
            case 0: return fields::text(r, o.tab_id);
            case 1: return fields::text(r, o.selector);
            // max_text is read as a size, unlike the 32-bit max_chars of the snapshot and text
            // records, so its range follows the platform's size type.
            case 2: return fields::opt_usize(r, o.max_text);
            default: return fields::flag(r, o.full);
        }
    });
}

// The condition is marked true along with the tab, and only the timeout may be left out.
Decoded<WaitArgs> decode_wait_args(const Params& params) {
    static constexpr Field kFields[] = {{"tab_id", true}, {"condition", true}, {"timeout_ms"}};
    static constexpr RecordSpec kSpec{"WaitArgs", kFields};
    return decode_params_record<WaitArgs>(params, kSpec, [](WaitArgs& o, std::size_t i, Reader& r) -> Status {
        switch (i) {
            case 0: return fields::text(r, o.tab_id);
            // The condition has a reader of its own, which works on the same Reader as the plain
            // fields and so has to take exactly the one value that belongs to this member.
            case 1: return json::read_into(o.condition, read_browser_wait_condition(r));
            default: return fields::opt_u64(r, o.timeout_ms);
        }
    });
}

// Neither url nor contains is marked true, and the callback does not compare them. A request with
// both, or with just a tab, is passed on as it is, and the user of the record decides what that
// means.
Decoded<WaitUrlArgs> decode_wait_url_args(const Params& params) {
    static constexpr Field kFields[] = {{"tab_id", true}, {"url"}, {"contains"}, {"timeout_ms"}};
    static constexpr RecordSpec kSpec{"WaitUrlArgs", kFields};
    return decode_params_record<WaitUrlArgs>(params, kSpec, [](WaitUrlArgs& o, std::size_t i, Reader& r) -> Status {
        switch (i) {
            case 0: return fields::text(r, o.tab_id);
            case 1: return fields::opt_text(r, o.url);
            case 2: return fields::opt_text(r, o.contains);
            default: return fields::opt_u64(r, o.timeout_ms);
        }
    });
}

// Only the tab is marked true. from_url is optional text, so the record can show that no starting
// address was given.
Decoded<WaitNavigationArgs> decode_wait_navigation_args(const Params& params) {
    static constexpr Field kFields[] = {{"tab_id", true}, {"from_url"}, {"complete"}, {"timeout_ms"}};
    static constexpr RecordSpec kSpec{"WaitNavigationArgs", kFields};
    return decode_params_record<WaitNavigationArgs>(params, kSpec,
                                                    [](WaitNavigationArgs& o, std::size_t i, Reader& r) -> Status {
                                                        switch (i) {
                                                            case 0: return fields::text(r, o.tab_id);
                                                            case 1: return fields::opt_text(r, o.from_url);
                                                            // A plain flag, read like the one of the same name
                                                            // in the eval and action records.
                                                            case 2: return fields::flag(r, o.complete);
                                                            default: return fields::opt_u64(r, o.timeout_ms);
                                                        }
                                                    });
}

// Both distances are marked true, so a scroll along one axis still has to name the other, for
// example with dx 0 and dy 300. The page variant in ovapp_args leaves both unmarked.
Decoded<ScrollArgs> decode_scroll_args(const Params& params) {
    static constexpr Field kFields[] = {{"tab_id", true}, {"dx", true}, {"dy", true}};
    static constexpr RecordSpec kSpec{"ScrollArgs", kFields};
    return decode_params_record<ScrollArgs>(params, kSpec, [](ScrollArgs& o, std::size_t i, Reader& r) -> Status {
        switch (i) {
            case 0: return fields::text(r, o.tab_id);
            case 1: return fields::number(r, o.dx);
            default: return fields::number(r, o.dy);
        }
    });
}

// Any index other than 0 goes to visible, which is right only while the table has two rows.
Decoded<CookieListArgs> decode_cookie_list_args(const Params& params) {
    static constexpr Field kFields[] = {{"tab_id", true}, {"visible"}};
    static constexpr RecordSpec kSpec{"CookieListArgs", kFields};
    return decode_params_record<CookieListArgs>(params, kSpec, [](CookieListArgs& o, std::size_t i, Reader& r) {
        return i == 0 ? fields::text(r, o.tab_id) : fields::flag(r, o.visible);
    });
}

namespace {

// Reads a cookie object from a reader that is already inside the parameters, so it returns a json
// result and not a Decoded record. That lets decode_cookie_set_args use it as the reader of a
// single member.
json::Result<WebViewCookieSetRequest> read_cookie(Reader& r) {
    static constexpr Field kFields[] = {{"url"},    {"name", true}, {"value", true},          {"domain"},   {"path"},
                                        {"secure"}, {"http_only"},  {"expires_unix_ms"}, {"same_site"}};
    static constexpr RecordSpec kSpec{"WebViewCookieSetRequest", kFields};
    // Filled through the reference the callback captures. A member the callback is not called for
    // keeps the value it got from this declaration.
    WebViewCookieSetRequest c;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
        switch (i) {
            // url is not marked true and yet is read as plain text, and so is path at index 4.
            // When one is left out, the member stays as the declaration made it, while domain goes
            // through the reader for optional text.
            case 0: return fields::text(r, c.url);
            case 1: return fields::text(r, c.name);
            case 2: return fields::text(r, c.value);
            case 3: return fields::opt_text(r, c.domain);
            case 4: return fields::text(r, c.path);
            case 5: return fields::flag(r, c.secure);
            case 6: return fields::flag(r, c.http_only);
            // The expiry is read as a signed 64-bit number, unlike the unsigned timeouts, so times
            // before 1970 can be expressed.
            case 7: return fields::opt_i64(r, c.expires_unix_ms);
            // Index 8, the last row. same_site goes through its own reader and read_into, as it is
            // not a plain text member.
            default: return json::read_into(c.same_site, read_cookie_same_site(r));
        }
    });
    // On failure the partly filled cookie is dropped and only the error goes back, so a caller
    // never sees half a cookie.
    if (!st) return std::unexpected(st.error());
    return c;
}

}  // namespace

Decoded<CookieSetArgs> decode_cookie_set_args(const Params& params) {
    static constexpr Field kFields[] = {{"tab_id", true}, {"cookie", true}};
    static constexpr RecordSpec kSpec{"CookieSetArgs", kFields};
    return decode_params_record<CookieSetArgs>(params, kSpec, [](CookieSetArgs& o, std::size_t i, Reader& r) {
        // Only the chosen branch of the conditional runs, so read_cookie takes input from the
        // reader for the cookie member alone. Both branches must give the same Status type.
        return i == 0 ? fields::text(r, o.tab_id) : json::read_into(o.cookie, read_cookie(r));
    });
}

// Name and domain are both marked true, so a cookie cannot be deleted by name alone. The path may
// be left out.
Decoded<CookieDeleteArgs> decode_cookie_delete_args(const Params& params) {
    static constexpr Field kFields[] = {{"tab_id", true}, {"name", true}, {"domain", true}, {"path"}};
    static constexpr RecordSpec kSpec{"CookieDeleteArgs", kFields};
    return decode_params_record<CookieDeleteArgs>(params, kSpec,
                                                  [](CookieDeleteArgs& o, std::size_t i, Reader& r) -> Status {
                                                      switch (i) {
                                                          case 0: return fields::text(r, o.tab_id);
                                                          case 1: return fields::text(r, o.name);
                                                          case 2: return fields::text(r, o.domain);
                                                          // Read as plain text though it is not marked true,
                                                          // so a request without a path leaves the member at
                                                          // its initial value.
                                                          default: return fields::text(r, o.path);
                                                      }
                                                  });
}

// The layout carries the short name "Args", which other records in this namespace use too; that
// name alone does not tell which decoder was at work.
Decoded<ConsoleListArgs> decode_console_list_args(const Params& params) {
    static constexpr Field kFields[] = {{"tab_id", true}, {"since"}, {"levels"}};
    static constexpr RecordSpec kSpec{"Args", kFields};
    return decode_params_record<ConsoleListArgs>(params, kSpec,
                                                 [](ConsoleListArgs& o, std::size_t i, Reader& r) -> Status {
                                                     switch (i) {
                                                         case 0: return fields::text(r, o.tab_id);
                                                         // A number here, while the snapshot record has a
                                                         // member of the same name that is read as text. The
                                                         // two are not interchangeable.
                                                         case 1: return fields::opt_u64(r, o.since);
                                                         // Reads a list of texts. The entries are not
                                                         // compared with known level names in this callback.
                                                         default: return fields::text_list(r, o.levels);
                                                     }
                                                 });
}

// A single row, so the index is ignored; the layout name "Args" is shared with the list decoder
// above.
Decoded<ConsoleClearArgs> decode_console_clear_args(const Params& params) {
    static constexpr Field kFields[] = {{"tab_id", true}};
    static constexpr RecordSpec kSpec{"Args", kFields};
    return decode_params_record<ConsoleClearArgs>(
        params, kSpec, [](ConsoleClearArgs& o, std::size_t, Reader& r) { return fields::text(r, o.tab_id); });
}

namespace {

// An object record whose leftover members carry the element target.
template <class T, class F>
Decoded<T> decode_targeted_record(const Params& params, const RecordSpec& layout, F&& read_field) {
    // T must be default constructible. Members the request leaves out keep the values set here.
    T o;
    // Declared outside the lambda's steps because one fills it and the next reads it: the members
    // not named in the layout are held here until the target is decoded.
    json::HeldMembers rest;
    auto st = read_params(params, [&](Reader& r) -> Status {
        // Must run before the target is read, since it is this call that fills rest. With the
        // layout of TextArgs, tab_id goes to read_field, while a member the layout does not name
        // ends up in rest.
        auto own = json::read_flattened_record(r, layout, [&](std::size_t i) { return read_field(o, i, r); }, rest);
        // Stops at the first error, so a bad field is reported as such and the target is not
        // decoded from an incomplete set of members.
        if (!own) return own;
        // Runs even when nothing was left over, so it is read_flattened_element_target that
        // decides whether a request without a target is acceptable.
        return json::read_into(o.target, read_flattened_element_target(rest));
    });
    // The error is moved out, and the partly filled record is dropped with it.
    if (!st) return std::unexpected(std::move(st.error()));
    return o;
}

}  // namespace

// One record serves many kinds of action, so only tab_id is marked true and the callback does not
// check which members belong together. A member name used in this table is taken by the record and
// no longer reaches the flattened target, so a new row must not reuse a name the target needs.
Decoded<ActionArgs> decode_action_args(const Params& params) {
    // The row for text has a third entry, "value", and spells out false because the entries are
    // positional.
    static constexpr Field kFields[] = {{"tab_id", true}, {"timeout_ms"}, {"snapshot"},        {"wait_navigation"},
                                        {"complete"},     {"button"},     {"click_count"},     {"text", false, "value"},
                                        {"clear"},        {"key"},        {"to"},              {"options"},
                                        {"files"}};
    static constexpr RecordSpec kSpec{"ActionArgs", kFields};
    return decode_targeted_record<ActionArgs>(params, kSpec, [](ActionArgs& o, std::size_t i, Reader& r) -> Status {
        switch (i) {
            case 0: return fields::text(r, o.tab_id);
            case 1: return fields::opt_u64(r, o.timeout_ms);
            // The snapshot mode, like the button at index 5 and the options at index 11, has a
            // reader of its own and goes through read_into to yield a Status.
            case 2: return json::read_into(o.snapshot, read_snapshot_mode(r));
            case 3: return fields::flag(r, o.wait_navigation);
            case 4: return fields::flag(r, o.complete);
            case 5: return json::read_into(o.button, read_mouse_button(r));
            // Read as an optional 32-bit number. A count of 0 is not turned into 1 at this point.
            case 6: return fields::opt_u32(r, o.click_count);
            case 7: return fields::opt_text(r, o.text);
            case 8: return fields::flag(r, o.clear);
            case 9: return fields::opt_text(r, o.key);
            // A second element target, nested under its own key. It is separate from the target
            // that decode_targeted_record gathers from the leftover members, so one request can
            // carry two elements.
            case 10: return json::read_into(o.to, read_element_target(r));
            case 11: return json::read_into(o.options, read_option_choices(r));
            // Index 12, the last of thirteen rows. With a table this long, a row put in the middle
            // shifts every later case by one, and the compiler does not notice.
            default: return fields::text_list(r, o.files);
        }
    });
}

// Goes through the targeted decoder, so members outside these six rows are read as the element to
// take the snapshot of.
Decoded<SnapshotArgs> decode_snapshot_args(const Params& params) {
    static constexpr Field kFields[] = {{"tab_id", true}, {"format"}, {"max_nodes"}, {"max_chars"}, {"since"}, {"full"}};
    static constexpr RecordSpec kSpec{"Args", kFields};
    return decode_targeted_record<SnapshotArgs>(params, kSpec, [](SnapshotArgs& o, std::size_t i, Reader& r) -> Status {
        switch (i) {
            case 0: return fields::text(r, o.tab_id);
            // Kept as text: an unknown format name is not turned away in this callback.
            case 1: return fields::opt_text(r, o.format);
            // The two limits are separate optional 32-bit numbers, and the callback does not weigh
            // one against the other.
            case 2: return fields::opt_u32(r, o.max_nodes);
            case 3: return fields::opt_u32(r, o.max_chars);
            case 4: return fields::opt_text(r, o.since);
            default: return fields::flag(r, o.full);
        }
    });
}

// The element comes from the leftover members, while the limit and the flag belong to the record
// itself.
Decoded<TextArgs> decode_text_args(const Params& params) {
    static constexpr Field kFields[] = {{"tab_id", true}, {"max_chars"}, {"all"}};
    static constexpr RecordSpec kSpec{"Args", kFields};
    return decode_targeted_record<TextArgs>(params, kSpec, [](TextArgs& o, std::size_t i, Reader& r) -> Status {
        switch (i) {
            case 0: return fields::text(r, o.tab_id);
            case 1: return fields::opt_u32(r, o.max_chars);
            default: return fields::flag(r, o.all);
        }
    });
}

// The callback accepts full_page together with an element target; any choice between the two is
// made after decoding.
Decoded<ScreenshotArgs> decode_screenshot_args(const Params& params) {
    static constexpr Field kFields[] = {{"tab_id", true}, {"full_page"}, {"annotate"}, {"timeout_ms"}};
    static constexpr RecordSpec kSpec{"Args", kFields};
    return decode_targeted_record<ScreenshotArgs>(params, kSpec,
                                                  [](ScreenshotArgs& o, std::size_t i, Reader& r) -> Status {
                                                      switch (i) {
                                                          case 0: return fields::text(r, o.tab_id);
                                                          case 1: return fields::flag(r, o.full_page);
                                                          case 2: return fields::flag(r, o.annotate);
                                                          // The timeout is read as 64 bits, as in the other
                                                          // records that have one.
                                                          default: return fields::opt_u64(r, o.timeout_ms);
                                                      }
                                                  });
}

}  // namespace browser_args

// Lies outside both inner namespaces, with a single text member and so no use for the index.
Decoded<ApplinkArgs> decode_applink_args(const Params& params) {
    static constexpr Field kFields[] = {{"url", true}};
    static constexpr RecordSpec kSpec{"ApplinkArgs", kFields};
    return decode_params_record<ApplinkArgs>(params, kSpec,
                                             [](ApplinkArgs& o, std::size_t, Reader& r) { return fields::text(r, o.url); });
}

// No row is marked true, so a request may change one setting and leave out the rest. The optional
// readers keep a setting that was not given apart from one that was.
Decoded<RunnerSetArgs> decode_runner_set_args(const Params& params) {
    static constexpr Field kFields[] = {{"id"}, {"landscape"}, {"appearance"}, {"language"}};
    static constexpr RecordSpec kSpec{"RunnerSetArgs", kFields};
    return decode_params_record<RunnerSetArgs>(params, kSpec, [](RunnerSetArgs& o, std::size_t i, Reader& r) -> Status {
        switch (i) {
            case 0: return fields::opt_text(r, o.id);
            // Uses the optional flag reader, unlike the plain flags elsewhere: not given must
            // differ from false, or a request that only sets the language would also turn
            // landscape off.
            case 1: return fields::opt_flag(r, o.landscape);
            case 2: return fields::opt_text(r, o.appearance);
            default: return fields::opt_text(r, o.language);
        }
    });
}

namespace ovapp_args {

// Neither row is marked true, so a request may leave out both the app and the number of steps; the
// callback fills in neither.
Decoded<BackArgs> decode_back_args(const Params& params) {
    static constexpr Field kFields[] = {{"appid"}, {"delta"}};
    static constexpr RecordSpec kSpec{"BackArgs", kFields};
    return decode_params_record<BackArgs>(params, kSpec, [](BackArgs& o, std::size_t i, Reader& r) {
        return i == 0 ? fields::opt_text(r, o.appid) : fields::opt_u32(r, o.delta);
    });
}

// The page is marked true although it is the second row; the order of the table sets the index and
// has no bearing on which members must be given.
Decoded<PageNavArgs> decode_page_nav_args(const Params& params) {
    static constexpr Field kFields[] = {{"appid"}, {"page", true}, {"query"}};
    static constexpr RecordSpec kSpec{"PageNavArgs", kFields};
    return decode_params_record<PageNavArgs>(params, kSpec, [](PageNavArgs& o, std::size_t i, Reader& r) -> Status {
        switch (i) {
            case 0: return fields::opt_text(r, o.appid);
            case 1: return fields::text(r, o.page);
            // The query is read with opt_any and not with a typed reader, so its content is not
            // narrowed down in this callback.
            default: return fields::opt_any(r, o.query);
        }
    });
}

// One flag and no required member, so the index is ignored.
Decoded<ListArgs> decode_list_args(const Params& params) {
    static constexpr Field kFields[] = {{"all"}};
    static constexpr RecordSpec kSpec{"ListArgs", kFields};
    return decode_params_record<ListArgs>(params, kSpec,
                                          [](ListArgs& o, std::size_t, Reader& r) { return fields::flag(r, o.all); });
}

// The app id is marked true here, in contrast to the page list below, which reads the same member
// as optional text.
Decoded<AppArgs> decode_app_args(const Params& params) {
    static constexpr Field kFields[] = {{"appid", true}};
    static constexpr RecordSpec kSpec{"AppArgs", kFields};
    return decode_params_record<AppArgs>(params, kSpec,
                                         [](AppArgs& o, std::size_t, Reader& r) { return fields::text(r, o.appid); });
}

// Its layout is named "AppArgs" like that of the decoder above, but the two differ: here appid is
// not marked true and may be left out.
Decoded<PageListArgs> decode_page_list_args(const Params& params) {
    static constexpr Field kFields[] = {{"appid"}};
    static constexpr RecordSpec kSpec{"AppArgs", kFields};
    return decode_params_record<PageListArgs>(
        params, kSpec, [](PageListArgs& o, std::size_t, Reader& r) { return fields::opt_text(r, o.appid); });
}

// A different type from the EvalArgs in browser_args: it addresses an app and not a tab, and it
// names its code "script" where the browser and page variants use "js".
Decoded<EvalArgs> decode_eval_args(const Params& params) {
    static constexpr Field kFields[] = {{"appid", true}, {"script", true}, {"timeout_ms"}};
    static constexpr RecordSpec kSpec{"EvalArgs", kFields};
    return decode_params_record<EvalArgs>(params, kSpec, [](EvalArgs& o, std::size_t i, Reader& r) -> Status {
        switch (i) {
            case 0: return fields::text(r, o.appid);
            case 1: return fields::text(r, o.script);
            default: return fields::opt_u64(r, o.timeout_ms);
        }
    });
}

// Shares its name with the browser's OpenArgs but has its own table, in which placement is index 3
// and not 2. Only appid is marked true.
Decoded<OpenArgs> decode_open_args(const Params& params) {
    static constexpr Field kFields[] = {{"appid", true}, {"path"}, {"channel"}, {"placement"}};
    static constexpr RecordSpec kSpec{"OpenArgs", kFields};
    return decode_params_record<OpenArgs>(params, kSpec, [](OpenArgs& o, std::size_t i, Reader& r) -> Status {
        switch (i) {
            case 0: return fields::text(r, o.appid);
            case 1: return fields::opt_text(r, o.path);
            case 2: return fields::opt_text(r, o.channel);
            // Uses the same placement reader as the browser record, so a change to that reader
            // affects both commands.
            default: return json::read_into(o.placement, read_open_placement(r));
        }
    });
}

Decoded<PageTargetArgs> decode_page_target_args(const Params& params) {
    static constexpr Field kFields[] = {{"appid"}, {"page"}};
    static constexpr RecordSpec kSpec{"PageTargetArgs", kFields};
    return decode_params_record<PageTargetArgs>(params, kSpec, [](PageTargetArgs& o, std::size_t i, Reader& r) {
        // Both members are optional text, so the index picks the destination and one reader call
        // serves both.
        return fields::opt_text(r, i == 0 ? o.appid : o.page);
    });
}

// Nothing is marked true, the selector included, so a wait without an element gets through this
// table. The layout is named "WaitArgs", as in the browser decoder.
Decoded<PageWaitArgs> decode_page_wait_args(const Params& params) {
    static constexpr Field kFields[] = {{"appid"}, {"page"}, {"selector"}, {"index"}, {"state"}, {"timeout_ms"}};
    static constexpr RecordSpec kSpec{"WaitArgs", kFields};
    return decode_params_record<PageWaitArgs>(params, kSpec, [](PageWaitArgs& o, std::size_t i, Reader& r) -> Status {
        switch (i) {
            case 0: return fields::opt_text(r, o.appid);
            case 1: return fields::opt_text(r, o.page);
            case 2: return fields::opt_text(r, o.selector);
            case 3: return fields::opt_usize(r, o.index);
            // The element state has its own reader, and read_into turns its result into the Status
            // that the callback returns.
            case 4: return json::read_into(o.state, read_element_state(r));
            default: return fields::opt_u64(r, o.timeout_ms);
        }
    });
}

// Only the code is marked true; app and page may be left out, unlike the app-wide EvalArgs, where
// appid is marked.
Decoded<PageEvalArgs> decode_page_eval_args(const Params& params) {
    static constexpr Field kFields[] = {{"appid"}, {"page"}, {"js", true}, {"timeout_ms"}};
    static constexpr RecordSpec kSpec{"EvalArgs", kFields};
    return decode_params_record<PageEvalArgs>(params, kSpec, [](PageEvalArgs& o, std::size_t i, Reader& r) -> Status {
        switch (i) {
            case 0: return fields::opt_text(r, o.appid);
            case 1: return fields::opt_text(r, o.page);
            case 2: return fields::text(r, o.js);
            default: return fields::opt_u64(r, o.timeout_ms);
        }
    });
}

// The selector is marked true. index and all may both be present, and the callback stores them
// without giving either one preference.
Decoded<QueryArgs> decode_query_args(const Params& params) {
    static constexpr Field kFields[] = {{"appid"}, {"page"}, {"selector", true}, {"index"},
                                        {"all"},   {"full"}, {"max_text"}};
    static constexpr RecordSpec kSpec{"QueryArgs", kFields};
    return decode_params_record<QueryArgs>(params, kSpec, [](QueryArgs& o, std::size_t i, Reader& r) -> Status {
        switch (i) {
            case 0: return fields::opt_text(r, o.appid);
            case 1: return fields::opt_text(r, o.page);
            case 2: return fields::text(r, o.selector);
            case 3: return fields::opt_usize(r, o.index);
            case 4: return fields::flag(r, o.all);
            case 5: return fields::flag(r, o.full);
            default: return fields::opt_usize(r, o.max_text);
        }
    });
}

// The common shape of an action on one element: optional app and page, a selector marked true, and
// an optional index.
Decoded<SelectorActionArgs> decode_selector_action_args(const Params& params) {
    static constexpr Field kFields[] = {{"appid"}, {"page"}, {"selector", true}, {"index"}};
    static constexpr RecordSpec kSpec{"SelectorActionArgs", kFields};
    return decode_params_record<SelectorActionArgs>(params, kSpec,
                                                    [](SelectorActionArgs& o, std::size_t i, Reader& r) -> Status {
                                                        switch (i) {
                                                            case 0: return fields::opt_text(r, o.appid);
                                                            case 1: return fields::opt_text(r, o.page);
                                                            case 2: return fields::text(r, o.selector);
                                                            // Read as an optional size, so the record can tell
                                                            // index 0 from no index at all.
                                                            default: return fields::opt_usize(r, o.index);
                                                        }
                                                    });
}

// Adds a text marked true to the selector action. It stands before index in the table, so index is
// number 4 here and number 3 in the record above.
Decoded<TextActionArgs> decode_text_action_args(const Params& params) {
    static constexpr Field kFields[] = {{"appid"}, {"page"}, {"selector", true}, {"text", true}, {"index"}};
    static constexpr RecordSpec kSpec{"TextActionArgs", kFields};
    return decode_params_record<TextActionArgs>(params, kSpec,
                                                [](TextActionArgs& o, std::size_t i, Reader& r) -> Status {
                                                    switch (i) {
                                                        case 0: return fields::opt_text(r, o.appid);
                                                        case 1: return fields::opt_text(r, o.page);
                                                        case 2: return fields::text(r, o.selector);
                                                        case 3: return fields::text(r, o.text);
                                                        default: return fields::opt_usize(r, o.index);
                                                    }
                                                });
}

// Here the key is marked true and the selector is not, the reverse of the usual need, so a key
// press can be sent without naming an element.
Decoded<PressArgs> decode_press_args(const Params& params) {
    static constexpr Field kFields[] = {{"appid"}, {"page"}, {"key", true}, {"selector"}, {"index"}};
    static constexpr RecordSpec kSpec{"PressArgs", kFields};
    return decode_params_record<PressArgs>(params, kSpec, [](PressArgs& o, std::size_t i, Reader& r) -> Status {
        switch (i) {
            case 0: return fields::opt_text(r, o.appid);
            case 1: return fields::opt_text(r, o.page);
            // Stored as plain text; the callback does not look the name up, so an unknown key
            // passes this step.
            case 2: return fields::text(r, o.key);
            case 3: return fields::opt_text(r, o.selector);
            default: return fields::opt_usize(r, o.index);
        }
    });
}

// Neither distance is marked true, so {"dy": 300} is enough and dx keeps the initial value of the
// record. Both use the plain number reader, as in the browser's scroll record.
Decoded<PageScrollArgs> decode_page_scroll_args(const Params& params) {
    static constexpr Field kFields[] = {{"appid"}, {"page"}, {"dx"}, {"dy"}};
    static constexpr RecordSpec kSpec{"ScrollArgs", kFields};
    return decode_params_record<PageScrollArgs>(params, kSpec,
                                                [](PageScrollArgs& o, std::size_t i, Reader& r) -> Status {
                                                    switch (i) {
                                                        case 0: return fields::opt_text(r, o.appid);
                                                        case 1: return fields::opt_text(r, o.page);
                                                        case 2: return fields::number(r, o.dx);
                                                        default: return fields::number(r, o.dy);
                                                    }
                                                });
}

}  // namespace ovapp_args

}  // namespace orvane::control_runtime
