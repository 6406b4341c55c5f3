
(function () {
  var schemes = [__SCHEMES__];
  var suffix = "__SUFFIX__";
  function virt(url) {
    if (typeof url !== "string") return url;
    var m = /^([A-Za-z][A-Za-z0-9+.-]*):\/\/([A-Za-z0-9.-]+)([\/?#][\s\S]*)?$/.exec(url);
    if (!m || schemes.indexOf(m[1].toLowerCase()) < 0) return url;
    var rest = m[3] || "/";
    if (rest.charAt(0) !== "/") rest = "/" + rest;
    return "https://" + m[2].toLowerCase() + "." + m[1].toLowerCase() + suffix + rest;
  }
  try {
    var fetchOriginal = window.fetch;
    if (fetchOriginal) {
      window.fetch = function (input, init) {
        if (typeof input === "string" || input instanceof URL) {
          input = virt(String(input));
        } else if (input instanceof Request && virt(input.url) !== input.url) {
          input = new Request(virt(input.url), input);
        }
        return fetchOriginal.call(this, input, init);
      };
    }
    var openOriginal = XMLHttpRequest.prototype.open;
    XMLHttpRequest.prototype.open = function (method, url) {
      var args = Array.prototype.slice.call(arguments);
      if (args.length > 1) args[1] = virt(String(url));
      return openOriginal.apply(this, args);
    };
    var props = [[window.HTMLImageElement, "src"], [window.HTMLScriptElement, "src"], [window.HTMLLinkElement, "href"],
                 [window.HTMLMediaElement, "src"], [window.HTMLSourceElement, "src"], [window.HTMLVideoElement, "poster"]];
    props.forEach(function (p) {
      if (!p[0]) return;
      var d = Object.getOwnPropertyDescriptor(p[0].prototype, p[1]);
      if (!d || !d.set) return;
      Object.defineProperty(p[0].prototype, p[1], {
        configurable: true, enumerable: d.enumerable, get: d.get,
        set: function (v) { d.set.call(this, typeof v === "string" ? virt(v) : v); }
      });
    });
    var setAttributeOriginal = Element.prototype.setAttribute;
    Element.prototype.setAttribute = function (name, value) {
      var n = String(name).toLowerCase();
      if (n === "src" || n === "href" || n === "poster") value = virt(String(value));
      return setAttributeOriginal.call(this, name, value);
    };
  } catch (e) {}
})();
