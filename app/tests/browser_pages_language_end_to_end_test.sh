#!/usr/bin/env bash
# Open pages follow a change of the display language without a reload: the
# browser's own pages (new tab, history, downloads, bookmarks, settings) are
# open in tabs when 中文 is chosen on the Settings page; each of the others
# shows its Chinese texts in the same document (a mark set in it before the
# change is still there), and so does the home app's page. Choosing English
# brings them back. Screenshots of History in both languages are kept in the
# build folder.
# Usage: browser_pages_language_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
shots="$(dirname "$ostrel")/browser-pages-language-shots"
rm -rf "$shots"
mkdir -p "$shots"
start_xvfb

cli() { timeout 120 "$ostrel" --cli "$@"; }

# Shows the tab in the window and keeps a screenshot of it as $shots/<name>.png.
keep_screenshot() {
  cli browser activate --tab "$1" >/dev/null || fail "activate $1 for its screenshot"
  sleep 1
  local window
  window=$(cli windows | awk '$4 == "yes" && NF >= 6 && split($5, d, "x") == 2 && d[1] >= 800 { print $1; exit }')
  [ -n "$window" ] || { fail "no host window: $(cli windows)"; return; }
  cli screenshot --window "$window" -o "$shots/$2.png" >/dev/null || fail "screenshot of $2"
}

# The Settings page's language list set to `value`, as a choice there does it.
choose() { echo "(function () { var s = document.getElementById('lang'); s.value = '$1'; s.dispatchEvent(new Event('change')); return 1; })()"; }

# What a page shows of its language: the document's language, the mark, its title.
shown='document.documentElement.lang + " " + window.__kept + " " + document.title'
declare -A title_en=([newtab]='New Tab' [history]=History [downloads]=Downloads [bookmarks]=Bookmarks)
declare -A title_zh=([newtab]='新标签页' [history]='历史记录' [downloads]='下载' [bookmarks]='书签')
declare -A tab

start_host 'host window opened' 900
for page in newtab history downloads bookmarks settings; do
  tab[$page]=$(cli browser open "orvane://$page") || fail "browser open orvane://$page"
  page_gives "${tab[$page]}" 'document.documentElement.getAttribute("data-orvane-bridge")' 150 '"bound"' ||
    fail "orvane://$page is not bound: $(cat "$work/eval")"
  cli browser eval --tab "${tab[$page]}" --js '(window.__kept = "kept")' >/dev/null || fail "mark orvane://$page"
done
for page in newtab history downloads bookmarks; do
  page_gives "${tab[$page]}" "$shown" 100 "\"en kept ${title_en[$page]}\"" || fail "$page in English: $(cat "$work/eval")"
done
keep_screenshot "${tab[history]}" history-en

cli browser eval --tab "${tab[settings]}" \
  --js "$(choose zh-CN)" >/dev/null ||
  fail "choose 中文 on the Settings page"
for page in newtab history downloads bookmarks; do
  page_gives "${tab[$page]}" "$shown" 100 "\"zh kept ${title_zh[$page]}\"" ||
    fail "$page did not follow the language in its open document: $(cat "$work/eval")"
done
# Texts the page draws itself follow too.
page_gives "${tab[history]}" 'document.querySelector("#list .empty").textContent' 50 '"还没有历史记录。"' ||
  fail "the history list's text: $(cat "$work/eval")"
wait_for_log 'home: page texts in zh' 100
grep -q 'home: page texts in zh' "$work/err" || fail "the home app's page did not follow: $(grep 'home:' "$work/err")"
keep_screenshot "${tab[history]}" history-zh

cli browser eval --tab "${tab[settings]}" \
  --js "$(choose en)" >/dev/null ||
  fail "choose English on the Settings page"
for page in newtab history downloads bookmarks; do
  page_gives "${tab[$page]}" "$shown" 100 "\"en kept ${title_en[$page]}\"" || fail "$page back in English: $(cat "$work/eval")"
done
stop_host "$work/err"

[ "$failures" -eq 0 ] || exit 1
echo "browser pages language checks passed"
