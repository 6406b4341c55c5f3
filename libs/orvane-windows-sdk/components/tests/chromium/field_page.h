#pragma once
// What the tests that drive a text field from a page through the
// native-component bridge share: the page's script, which records the
// component events posted to the page and mounts, readies and unmounts the
// field "name" over the element "slot", and the process's thread count.
#include <cstddef>
#include <filesystem>

namespace orvane::windows::components::testing {

inline constexpr const char* kFieldPageScript = R"js(
window.events = [];
window.__OrvaneRecvMessage = function (text) {
  var message = JSON.parse(text);
  if (message.name === "nativecomponent") window.events.push(message.payload);
};
function send(message) { window.NativeComponentBridge.postMessage(JSON.stringify(message)); }
function mountField() {
  var r = document.getElementById("slot").getBoundingClientRect();
  send({action: "component.mount", id: "name", type: "input.native",
        rect: {x: r.left + scrollX, y: r.top + scrollY, width: r.width, height: r.height},
        props: {placeholder: "Your name", fontSize: 16}});
  send({action: "component.ready", id: "name"});
  return true;
}
function unmountField() { send({action: "component.unmount", id: "name"}); return true; }
function seen() {
  return window.events.map(function (e) { return e.id + " " + e.event + " " + e.detail.value; }).join("|");
}
)js";

// The threads a flood of a page's events may add: its one event worker, and
// the one before it, which may still be ending when the next event starts a
// new one. A thread per event would add far more.
inline constexpr std::size_t kEventWorkersAtOnce = 2;

inline std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

}  // namespace orvane::windows::components::testing
