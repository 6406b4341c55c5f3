// Runs in a world of its own in every document of an app page: a context menu
// the page's own script did not cancel is the host's to show, never the
// browser's. What the menu needs of the page (whether the target is editable,
// the selected text) goes to the host through __BINDING_NAME__, which only
// this world has.
(function () {
  var post = globalThis.__BINDING_NAME__;
  if (typeof post !== "function") return;
  var textTypes = { text: 1, search: 1, url: 1, tel: 1, email: 1, password: 1, number: 1 };

  function field(element) {
    if (!element) return null;
    var tag = element.tagName;
    if (tag === "TEXTAREA" || (tag === "INPUT" && textTypes[(element.type || "text").toLowerCase()])) return element;
    return null;
  }

  function describe(event) {
    var target = event.target && event.target.nodeType === 1 ? event.target : event.target && event.target.parentElement;
    var input = field(target) || field(document.activeElement === target ? target : null);
    var editable = false;
    var selection = "";
    var secret = false;
    if (input) {
      editable = !input.readOnly && !input.disabled;
      secret = input.type === "password";
      try {
        selection = String(input.value).slice(input.selectionStart, input.selectionEnd);
      } catch (e) {
        selection = "";
      }
    } else {
      editable = !!(target && target.isContentEditable);
      selection = String(window.getSelection ? window.getSelection() : "");
    }
    return {
      editable: editable,
      selected: selection.length > 0,
      // A password's text is never copied out of its field.
      selection: secret ? "" : selection.slice(0, __MAX_CHARS__),
      secret: secret,
      pointer: event.button === 2,
      x: event.clientX,
      y: event.clientY,
      top: window.top === window
    };
  }

  window.addEventListener("contextmenu", function (event) {
    if (!event.isTrusted) return;
    var decided = false;
    function decide() {
      if (decided) return;
      decided = true;
      var cancelled = event.defaultPrevented;
      event.preventDefault();
      if (!cancelled) post(JSON.stringify(describe(event)));
    }
    // Last on the way back up, once the page's own listeners have run; a page
    // that stops the event on its way is looked at once it has been dispatched.
    window.addEventListener("contextmenu", function last(later) {
      if (later === event) decide();
      window.removeEventListener("contextmenu", last);
    });
    setTimeout(decide, 0);
  }, true);
})();
