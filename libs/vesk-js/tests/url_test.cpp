/*
 * Checks URL and URLSearchParams as scripts see them, and the parser beneath them directly. The
 * fixture tests enable the "url" module before a script touches either class, then compare strings
 * that the script returns. The mutation test is a plain TEST without a runtime: it calls parse and
 * serialize from C++. It shares one data file with the parsing table, which supplies expected
 * results there and starting inputs here.
 */
#include <fstream>
#include <iostream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <random>

#include "support.h"
#include "url_parser.h"

#include "ostrel/testing/files.h"
#include "ostrel/testing/source_dir.h"

namespace vesk::testing {
namespace {

using UrlTest = RuntimeTest;

// The path is built from the source directory, not the working directory.
std::string read_data(const char* name) {
    return ostrel::testing::read_file(ostrel::testing::source_dir() / "libs/vesk-js/tests/data" / name);
}

// Runs the web-platform-tests URL table and prints the pass rate.
TEST_F(UrlTest, ParsingTable) {
    enable({"url"});
    auto table = context_.parse_json(read_data("urltestdata.json"));
    ASSERT_TRUE(table);
    // The parsed table goes in as a global value, so its text never has to be quoted inside script
    // source.
    ASSERT_TRUE(context_.set_global("urlTable", *table));
    // Plain strings in the table are notes and are not counted. A case adds at most one line to
    // failed, since the field loop breaks at its first mismatch, and a field the case does not
    // list is not compared. A null base is passed to canParse as undefined, because null would be
    // turned into the text "null" and used as a base.
    auto outcome = eval(R"JS(
      (() => {
        const fields = ['href', 'origin', 'protocol', 'username', 'password', 'host', 'hostname', 'port', 'pathname', 'search', 'hash'];
        const failed = [];
        let total = 0;
        for (const c of urlTable) {
          if (typeof c === 'string') continue;
          total++;
          let url = null;
          try { url = c.base === null ? new URL(c.input) : new URL(c.input, c.base); } catch (e) {}
          if (c.failure) {
            if (url !== null) failed.push(`${JSON.stringify(c.input)} base ${JSON.stringify(c.base)}: parsed as ${url.href}, expected failure`);
            else if (URL.canParse(c.input, c.base ?? undefined)) failed.push(`${JSON.stringify(c.input)}: canParse disagrees`);
            continue;
          }
          if (url === null) { failed.push(`${JSON.stringify(c.input)} base ${JSON.stringify(c.base)}: failed, expected ${c.href}`); continue; }
          for (const f of fields) {
            if (f in c && url[f] !== c[f]) {
              failed.push(`${JSON.stringify(c.input)} base ${JSON.stringify(c.base)}: ${f} ${JSON.stringify(url[f])}, expected ${JSON.stringify(c[f])}`);
              break;
            }
          }
        }
        return JSON.stringify({ total, failed });
      })()
    )JS");
    auto result = nlohmann::json::parse(outcome.as_string().value_or("{}"));
    const auto total = result["total"].get<int>();
    const auto& failed = result["failed"];
    // The subtraction is right because a case fails at most once: 873 cases with 2 failures print
    // 871.
    std::cout << "URL table: " << (total - static_cast<int>(failed.size())) << " of " << total << " cases pass\n";
    for (const auto& line : failed) std::cout << "  failing: " << line.get<std::string>() << "\n";
    // Pins the number of cases, so a shortened or unread table cannot pass with nothing failing.
    // New table data needs a new number here.
    EXPECT_EQ(total, 873);
    EXPECT_TRUE(failed.empty());
}

// Builds a fresh URL for each case, assigns one property and reads back the whole href, so a
// change to some other part shows too. A refused value throws nothing and leaves the href as it
// was.
TEST_F(UrlTest, Setters) {
    enable({"url"});
    struct Case {
        const char* href;
        const char* field;
        const char* value;
        const char* expected;
    };
    // The port setter reads leading digits, so "8080abc" gives 8080, while 99999 is above 65535
    // and is refused. A port that is the scheme's default disappears: 80 for http, and 443 once
    // http becomes https. A pathname replaces the old path and is not resolved against it, so
    // "../c d" on /a/b gives /c%20d. A file URL takes no username, and the opaque path of mailto
    // cannot be set. The last host holds a zero width space, which host mapping removes.
    const Case cases[] = {
        {"https://example.com/a?b#c", "protocol", "http", "http://example.com/a?b#c"},
        {"https://example.com/", "protocol", "foo", "https://example.com/"},  // special to non-special refused
        {"http://example.com:443/", "protocol", "https", "https://example.com/"},
        {"http://example.com/", "username", "us er@", "http://us%20er%40@example.com/"},
        {"http://example.com/", "password", "p:w", "http://:p%3Aw@example.com/"},
        {"file:///tmp/x", "username", "me", "file:///tmp/x"},
        {"http://example.com/", "host", "other.org:8080", "http://other.org:8080/"},
        {"http://example.com/", "hostname", "other.org:8080", "http://example.com/"},  // ":" spoils it all
        {"http://example.com/", "host", "", "http://example.com/"},
        {"http://example.com/", "port", "80", "http://example.com/"},
        {"http://example.com/", "port", "8080abc", "http://example.com:8080/"},
        {"http://example.com:1/", "port", "", "http://example.com/"},
        {"http://example.com/", "port", "99999", "http://example.com/"},
        {"http://example.com/a/b", "pathname", "../c d", "http://example.com/c%20d"},
        {"mailto:someone", "pathname", "other", "mailto:someone"},
        {"http://example.com/?x", "search", "?a=b c", "http://example.com/?a=b%20c"},
        {"http://example.com/?x#f", "search", "", "http://example.com/#f"},
        {"http://example.com/", "hash", "#a b", "http://example.com/#a%20b"},
        {"http://example.com/#x", "hash", "", "http://example.com/"},
        {"http://example.com/", "host", "exa\xe2\x80\x8bmple.org", "http://example.org/"},
    };
    for (const auto& c : cases) {
        // dump() gives a quoted and escaped literal that is valid in script too, so values may
        // hold quotes or text beyond ASCII. The function keeps u local to its case.
        auto script = fmt::format("(() => {{ const u = new URL({}); u[{}] = {}; return u.href; }})()",
                                  nlohmann::json(c.href).dump(), nlohmann::json(c.field).dump(),
                                  nlohmann::json(c.value).dump());
        EXPECT_EQ(eval_string(script), c.expected) << c.href << " " << c.field << " = " << c.value;
    }
    // Unlike the setters in the table, href throws when the value does not parse. The script's
    // result is the last expression the try statement ran.
    EXPECT_EQ(eval_string("try { new URL('http://a/').href = 'nope'; 'no' } catch (e) { e instanceof TypeError }"), "true");
    // URL.parse gives null on failure, and join() writes null as nothing, hence the two commas in
    // a row.
    EXPECT_EQ(eval_string("[URL.canParse('x', 'http://a/'), URL.canParse('x'), URL.parse('nope'), String(new URL('http://A/b'))].join()"),
              "true,false,,http://a/b");
}

TEST_F(UrlTest, SearchParams) {
    enable({"url"});
    // get returns the first match, + reads as a space, and "c" without = has an empty value. The
    // missing z is null, which join() also leaves blank. The size counts pairs, repeated names
    // included: a, b, a and c make 4.
    EXPECT_EQ(eval_string("const p = new URLSearchParams('?a=1&b=x+y&a=%F0%9F%98%80&c');"
                          "[p.get('a'), p.getAll('a').join('|'), p.get('b'), p.get('c'), p.get('z'), p.size].join()"),
              "1,1|\xF0\x9F\x98\x80,x y,,,4");
    // This is form encoding, not the URL's own: a space becomes + and ~ is escaped, while * stays.
    EXPECT_EQ(eval_string("new URLSearchParams([['x', 'a b&c'], ['y', '\\u00e9~*']]).toString()"),
              "x=a+b%26c&y=%C3%A9%7E*");
    EXPECT_EQ(eval_string("new URLSearchParams({q: 1, r: 'two'}).toString()"), "q=1&r=two");
    // An inner sequence must hold exactly two items, a name and a value.
    EXPECT_EQ(eval_string("try { new URLSearchParams([['a']]) } catch (e) { e instanceof TypeError }"), "true");
    // The URL and its params stay in step both ways.
    EXPECT_EQ(eval_string("const u = new URL('http://h/p?b=2&a=1');"
                          "u.searchParams.append('c', '3'); u.searchParams.sort(); const first = u.href;"
                          "u.search = '?z=9'; const second = u.searchParams.get('z');"
                          "u.searchParams.delete('z'); [first, second, u.href].join(' ')"),
              "http://h/p?a=1&b=2&c=3 9 http://h/p");
    // set overwrites the first a and drops the second. With two arguments, has compares the value
    // too.
    EXPECT_EQ(eval_string("const s = new URLSearchParams('a=1&a=2&b=3'); s.set('a', 'x');"
                          "[[...s.keys()].join(), [...s.values()].join(), s.has('a', 'x'), s.has('a', '1')].join(' ')"),
              "a,b x,3 true false");
}

// Bounded random mutations of the table's inputs: the parser must not fail
// on anything, and what it serialises must parse back to itself.
TEST(UrlParserMutations, SerialisationIsStable) {
    auto table = nlohmann::json::parse(read_data("urltestdata.json"));
    std::vector<std::string> seeds;
    for (const auto& c : table)
        if (c.is_object()) seeds.push_back(c["input"].get<std::string>());
    const std::string_view insertions[] = {":", "/", "\\", "?", "#", "@", "[", "]", "%", "%2e", ".", "..", "0x", "1",
                                       "::", "a", "Z", " ", "\t", "\xC3\xA9", "\xE2\x80\x8B", "xn--", "|", "file:"};
    // A fixed seed and plain remainders, with no library distribution, give the same inputs on
    // every run, so a failure can be repeated.
    std::mt19937 random(2024);
    const auto http_base = detail::url::parse("http://example.org/dir/file?q#f", nullptr);
    ASSERT_TRUE(http_base);
    int parsed = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string input = seeds[random() % seeds.size()];
        for (int edits = 1 + static_cast<int>(random() % 3); edits > 0; --edits) {
            // One more position than there are bytes, so text can also go in at the end. Positions
            // count bytes, so an edit may split a UTF-8 sequence.
            const auto at = input.empty() ? 0 : random() % (input.size() + 1);
            // About one edit in three erases. At the end of the input there is nothing to erase,
            // so it inserts instead, which also covers an empty input.
            if (random() % 3 == 0 && at < input.size()) input.erase(at, 1);
            else input.insert(at, insertions[random() % std::size(insertions)]);
        }
        auto url = detail::url::parse(input, random() % 2 ? &*http_base : nullptr);
        // A refused input is a fair outcome; the round trip is checked for the rest.
        if (!url) continue;
        ++parsed;
        const std::string href = detail::url::serialize(*url);
        // No base, even if the input had one: the serialised URL has to stand on its own.
        auto again = detail::url::parse(href, nullptr);
        ASSERT_TRUE(again) << "input " << input << " gave " << href;
        EXPECT_EQ(detail::url::serialize(*again), href) << "input " << input;
    }
    // Keeps the test from passing because nearly everything was refused: more than a quarter of
    // the 20000 rounds must reach the round trip.
    EXPECT_GT(parsed, 5000);
}

}  // namespace
}  // namespace vesk::testing
