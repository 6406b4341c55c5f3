#!/usr/bin/env bash
# The real `ostrel --cli function` against a scripted control server at the
# host's control socket: each row gives the arguments, the reply the server
# sends, and the request line, standard output, error line and exit code
# expected. Rows whose arguments are refused send nothing.
# Usage: function_command_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"

# With nothing listening, the command names the socket it tried.
"$ostrel" --cli function list --app shop >"$work/out" 2>"$work/err"
rc=$?
pipe=$(sed -n 's/^Error: failed to reach the control socket at \([^ ]*\) (.*$/\1/p' "$work/err")
[ "$rc" -eq 10 ] && [ -n "$pipe" ] || fail "no host: exit $rc: $(cat "$work/err")"

mkdir -p "$work/upload-dir"
printf 'bytes' >"$work/upload-dir/report.txt"
ln -s report.txt "$work/upload-dir/link.txt"

python3 - "$ostrel" "$pipe" "$XDG_RUNTIME_DIR" "$work/upload-dir" <<'PY' || failures=$((failures + 1))
import json, os, socket, subprocess, sys, threading

ostrel, pipe, runtime, updir = sys.argv[1:5]
folder = os.path.join(runtime, "ostrel")
os.makedirs(folder, mode=0o700, exist_ok=True)
os.chmod(folder, 0o700)
path = os.path.join(folder, pipe.split("\\")[-1])
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(path)
os.chmod(path, 0o600)
server.listen(4)
state = {"reply": None, "requests": []}

def serve():
    while True:
        conn, _ = server.accept()
        with conn:
            data = b""
            while not data.endswith(b"\n"):
                chunk = conn.recv(65536)
                if not chunk:
                    break
                data += chunk
            request = json.loads(data)
            state["requests"].append({"method": request["method"], "params": request["params"]})
            answer = {"type": "response", "id": request["id"]}
            answer.update(state["reply"])
            conn.sendall((json.dumps(answer, ensure_ascii=False, separators=(",", ":")) + "\n").encode())

threading.Thread(target=serve, daemon=True).start()

LISTING = {"result": {"functions": [
    {"name": "summarise", "effect": "read", "description": "  Sums\tup \n the  day ", "schema": {}},
    {"name": "publish", "effect": 7, "description": "", "summary": "Posts it"},
    {"name": "tidy"},
    {"name": "esc", "effect": "write", "description": "a\u001b[31mb\u009bc"}],
    "app": {"id": "shop"}, "upload": {"effect": "sensitive", "description": "Files"}}}
ok = lambda value: {"result": value}
ERR_DENIED = {"error": {"code": "permission", "message": "This function call needs the user's approval."}}
report = os.path.realpath(os.path.join(updir, "report.txt"))

# args, reply, request sent (None: nothing), stdout, stderr, exit code
rows = [
    (["list", "--app", " shop "], LISTING, {"method": "function.list", "params": {"app": "shop"}},
     "summarise\tread\tSums up the day\npublish\twrite\tPosts it\ntidy\twrite\nesc\twrite\ta [31mb c\nupload\tsensitive\tFiles\n", "", 0),
    # JSON keeps the C1 control CSI as an escape, never the raw byte.
    (["--app", "shop", "list", "--json"], LISTING, {"method": "function.list", "params": {"app": "shop"}},
     json.dumps({"functions": [{"name": "summarise", "effect": "read", "description": "  Sums\tup \n the  day "},
                               {"name": "publish", "effect": 7, "description": "Posts it"}, {"name": "tidy"},
                               {"name": "esc", "effect": "write", "description": "a\u001b[31mb\u009bc"}],
                 "app": {"id": "shop"}, "upload": {"name": "upload", "effect": "sensitive", "description": "Files"}},
                ensure_ascii=False, separators=(",", ":")).replace("\u009b", "\\u009b") + "\n", "", 0),
    (["list", "--app", "shop"], ok({"functions": []}), {"method": "function.list", "params": {"app": "shop"}},
     "No public functions.\n", "", 0),
    (["list", "--app", "shop"], ok({"functions": [], "upload": {"name": "put"}}),
     {"method": "function.list", "params": {"app": "shop"}}, "put\twrite\n", "", 0),
    (["list", "--app", "shop"], ok(None), {"method": "function.list", "params": {"app": "shop"}},
     "", "Error: function.list response did not include functions\n", 10),
    (["list", "--app", "shop"], ok({"functions": [{"effect": "read"}]}),
     {"method": "function.list", "params": {"app": "shop"}}, "", "Error: function.list entry was missing name\n", 10),
    (["info", "--app", "shop", "--name", "summarise", "--json"], ok({"name": "summarise", "schema": {"a": 1}}),
     {"method": "function.info", "params": {"app": "shop", "name": "summarise"}},
     '{"name":"summarise","schema":{"a":1}}\n', "", 0),
    (["info", "--app", "shop", "--name", "x", "--pretty"], ok(None),
     {"method": "function.info", "params": {"app": "shop", "name": "x"}}, "null\n", "", 0),
    (["invoke", "--app", "shop", "--name", "publish", "--payload", "-1"], ok({"done": True}),
     {"method": "function.invoke", "params": {"app": "shop", "name": "publish", "payload": -1}},
     '{"done":true}\n', "", 0),
    (["invoke", "--app", "shop", "--name", "publish"], ERR_DENIED,
     {"method": "function.invoke", "params": {"app": "shop", "name": "publish", "payload": None}},
     "", "Error: function.invoke failed (permission): This function call needs the user's approval.\n", 6),
    (["upload", "--app", "shop", "--file", os.path.join(updir, "link.txt"), "--payload", '{"k":"v"}'], ok({"id": 3}),
     {"method": "function.upload", "params": {"app": "shop", "file": report, "payload": {"k": "v"}}},
     '{"id":3}\n', "", 0),
    (["invoke", "--app", "shop", "--name", "publish", "--payload", "{nope"], None, None,
     "", "Error: function payload is not valid JSON\n", 10),
    (["list", "--app", "   "], None, None, "", "Error: (usage): --app is required and cannot be empty\n", 2),
    (["list"], None, None, "", "Error: (usage): --app is required and cannot be empty\n", 2),
    (["upload", "--app", "shop", "--file", updir], None, None, "", "Error: upload path must refer to a file\n", 10),
    (["upload", "--app", "shop", "--file", os.path.join(updir, "missing")], None, None, "",
     "Error: Cloud upload file does not exist (%s)\n" % os.path.join(updir, "missing"), 10),
    (["upload", "--app", "shop", "--file", " "], None, None, "", "Error: (usage): upload file path cannot be empty\n", 2),
    (["list", "--app", "shop", "--json", "--pretty"], None, None, "", None, 2),
    (["invoke", "--app", "shop"], None, None, "", None, 2),
    ([], None, None, "", None, 2),
    (["--help"], None, None, None, "", 0),
]
bad = 0
for args, reply, request, out, err, code in rows:
    state["reply"] = reply
    state["requests"].clear()
    run = subprocess.run([ostrel, "--cli", "function", *args], capture_output=True, text=True, timeout=60)
    sent = state["requests"][0] if state["requests"] else None
    problems = []
    if run.returncode != code: problems.append(f"exit {run.returncode}, expected {code}")
    if sent != request: problems.append(f"sent {sent}, expected {request}")
    if out is not None and run.stdout != out: problems.append(f"stdout {run.stdout!r}, expected {out!r}")
    if err is not None and run.stderr != err: problems.append(f"stderr {run.stderr!r}, expected {err!r}")
    if problems:
        bad += 1
        print(f"FAIL: function {' '.join(args)}: " + "; ".join(problems), file=sys.stderr)
sys.exit(1 if bad else 0)
PY

[ "$failures" -eq 0 ] || exit 1
echo "function command checks passed"
