/*
 * Runs a one-line text editor as a child control over a host window. Opening one destroys the
 * host's previous editor, creates and subclasses a new edit control, then records it in the shared
 * registry and reserves its rectangle with the chrome painter. Enter and focus loss commit the
 * text and Escape cancels; all three go through `finish`, which destroys the control. The final
 * destroy message takes the registry entry and the reserved rectangle away again, so that cleanup
 * also covers a control destroyed from elsewhere.
 */
#include "orvane/shell/runtime/inline_editor.h"

#include <map>
#include <memory>
#include <mutex>

#include <ostrel/winsys/constants.h>
#include <ostrel/winsys/edit.h>
#include <ostrel/winsys/window_system.h>

#include "orvane/windows/chrome/drawing.h"
#include "orvane/windows/chrome/panel_registries.h"
#include "orvane/windows/chrome/support.h"
#include "state_slots.h"

namespace orvane::shell::runtime {
namespace {

namespace ws = ostrel::winsys;

// Shared by the window procedure's captures and the opening function; the procedure keeps it alive
// while the control exists.
struct EditorState {
    ws::WindowProc previous;
    ws::Hwnd host = ws::Hwnd::Null;
    AddressCommitHandler commit;
    bool finished = false;
};

// Commit or cancel: once per editor; the focus loss that destroying the
// control causes finds the editor finished.
void finish(const std::shared_ptr<EditorState>& state, ws::Hwnd control, bool commit, bool refocus) {
    if (state->finished) return;
    // Set before the handler and the destruction run, because both can move the focus and re-enter
    // this function through the window procedure.
    state->finished = true;
    // The text must be read while the control still exists, hence before it is destroyed.
    if (commit && state->commit && *state->commit) (*state->commit)(ws::window_text(control));
    (void)ws::destroy_window(control);
    if (refocus) ws::set_focus(state->host);
}

}  // namespace

void open_inline_editor(ws::Hwnd host, ws::Rect rect, std::string initial, AddressCommitHandler commit) {
    std::optional<OpenInlineEditor> old;
    {
        const detail::StateRef ref;
        std::lock_guard lock(ref->inline_editors.mutex);
        if (const auto it = ref->inline_editors.editors.find(host); it != ref->inline_editors.editors.end()) old = it->second;
    }
    // Destroyed outside the registry lock, because the control's destroy message takes that same
    // mutex. An old editor that still holds the focus commits its text on the way out.
    if (old && ws::is_window(old->control)) (void)ws::destroy_window(old->control);

    // Widths below 48 are raised to 48 and heights below 16 to 16: a 30 by 20 rectangle gives a 48
    // by 20 control.
    const std::int32_t width = rect.right - rect.left < 49 ? 48 : rect.right - rect.left;
    const std::int32_t height = rect.bottom - rect.top < 17 ? 16 : rect.bottom - rect.top;
    if (!ws::register_edit_class()) return;
    ws::CreateParams params;
    params.class_name = std::string(ws::kEditClass);
    params.title = std::move(initial);
    params.style = ws::WS_CHILD | ws::WS_VISIBLE | ws::WS_CLIPSIBLINGS | ws::ES_AUTOHSCROLL;
    params.x = rect.left;
    params.y = rect.top;
    params.width = width;
    params.height = height;
    params.parent = host;
    const auto control = ws::create_window(params);
    if (!control) return;
    {
        const windows::chrome::WindowDpiScope scale(host);
        const auto font = windows::chrome::chrome_font();  // the control keeps a copy
        ws::send_message(*control, ws::WM_SETFONT, reinterpret_cast<ws::WParam>(&font), 1);
    }

    auto state = std::make_shared<EditorState>();
    state->host = host;
    state->commit = std::move(commit);
    const ws::Hwnd edit = *control;
    auto previous = ws::set_window_proc(edit, [state, edit](ws::Hwnd h, std::uint32_t msg, ws::WParam w,
                                                            ws::LParam l) -> ws::LResult {
        if (msg == ws::WM_KEYDOWN && (w == ws::VK_RETURN || w == ws::VK_ESCAPE)) {
            finish(state, edit, w == ws::VK_RETURN, true);
            return 0;
        }
        // The key press that ended the editor can still be followed by its character message (13
        // for Enter, 27 for Escape), which the edit control should not process.
        if (msg == ws::WM_CHAR && (w == 13 || w == 27)) return 0;
        if (msg == ws::WM_KILLFOCUS) {
            finish(state, edit, true, false);
            return 0;
        }
        if (msg == ws::WM_NCDESTROY) {
            bool removed = false;
            {
                const detail::StateRef ref;
                std::lock_guard lock(ref->inline_editors.mutex);
                if (const auto it = ref->inline_editors.editors.find(state->host);
                    it != ref->inline_editors.editors.end() && it->second.control == edit) {
                    ref->inline_editors.editors.erase(it);
                    removed = true;
                }
            }
            if (removed) windows::chrome::set_inline_rename_editor(state->host, std::nullopt);
            // The chrome under the editor was left unpainted.
            (void)ws::invalidate_rect(state->host, std::nullopt, false);
            // A control destroyed together with its host may not have passed through `finish`;
            // marking it finished here rules out a late commit.
            state->finished = true;
            // The previous procedure is moved to a local so that it outlives the state's copy for
            // the last message, and dropping the handler releases whatever it captured.
            auto prev = std::move(state->previous);
            state->commit.reset();
            return ws::call_window_proc(prev, h, msg, w, l);
        }
        return ws::call_window_proc(state->previous, h, msg, w, l);
    });
    if (!previous) {
        (void)ws::destroy_window(edit);
        return;
    }
    state->previous = std::move(*previous);
    const ws::Rect placed{rect.left, rect.top, rect.left + width, rect.top + height};
    {
        const detail::StateRef ref;
        std::lock_guard lock(ref->inline_editors.mutex);
        // Registered only after the subclassing worked, since the entry's removal depends on the
        // new window procedure.
        ref->inline_editors.editors[host] = {edit, placed};
    }
    // The chrome painter leaves the editor's pixels alone.
    windows::chrome::set_inline_rename_editor(host, placed);
    (void)ws::set_window_pos(edit, ws::HWND_TOP, 0, 0, 0, 0,
                             ws::SWP_NOMOVE | ws::SWP_NOSIZE | ws::SWP_SHOWWINDOW | ws::SWP_NOACTIVATE);
    ws::set_focus(edit);
    // The range 0 to -1 selects the whole text, so typing replaces it.
    ws::send_message(edit, ws::EM_SETSEL, 0, static_cast<ws::LParam>(-1));
}

std::optional<OpenInlineEditor> inline_editor_for(ws::Hwnd host) {
    const detail::StateRef ref;
    std::lock_guard lock(ref->inline_editors.mutex);
    const auto it = ref->inline_editors.editors.find(host);
    if (it == ref->inline_editors.editors.end()) return std::nullopt;
    // A copy made under the lock; the control it names may be destroyed before the caller uses it,
    // so check the handle first.
    return it->second;
}

}  // namespace orvane::shell::runtime
