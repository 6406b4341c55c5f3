#pragma once
// A generated page for the page benchmarks: inside one main, `lead` (HTML of
// `lead_elements` elements) and then sections of headings, paragraphs with
// links, lists, form fields and buttons, repeated until the page has at least
// `elements` elements.
#include <string>
#include <string_view>

namespace bench {

inline std::string generated_page(int elements, std::string_view title = "Generated", std::string_view lead = {},
                                  int lead_elements = 0) {
    std::string html = "<!doctype html><html><head><title>" + std::string(title) + "</title></head><body><main>";
    html += lead;
    int made = 1 + lead_elements;  // main
    for (int i = 0; made < elements; ++i) {
        const auto n = std::to_string(i);
        html += "<section aria-label=\"Part " + n + "\"><h2>Part " + n + "</h2><p>Text of part " + n +
                " with <a href=\"/p/" + n + "\">a link</a>.</p><ul><li>One</li><li>Two</li></ul>"
                "<label>Field <input name=\"f" + n + "\"></label><button type=\"button\">Act " + n + "</button></section>";
        made += 10;
    }
    return html + "</main></body></html>";
}

}  // namespace bench
