// Compiles one script with the engine's compiler, without running it, so that
// a syntax error in a script we embed fails the build with its file and line.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "quickjs.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <script.js>\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot be read\n", argv[1]);
        return 2;
    }
    const std::string code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    JSRuntime* runtime = JS_NewRuntime();
    JSContext* context = runtime ? JS_NewContext(runtime) : nullptr;
    if (!context) {
        std::fprintf(stderr, "%s: the engine did not start\n", argv[1]);
        if (runtime) JS_FreeRuntime(runtime);
        return 2;
    }
    int status = 0;
    JSValue compiled =
        JS_Eval(context, code.c_str(), code.size(), argv[1], JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_COMPILE_ONLY);
    if (JS_IsException(compiled)) {
        status = 1;
        JSValue error = JS_GetException(context);
        JSValue stack = JS_GetPropertyStr(context, error, "stack");
        const char* message = JS_ToCString(context, error);
        const char* where = JS_IsString(stack) ? JS_ToCString(context, stack) : nullptr;
        // The engine names the place as "    at <file>:<line>"; compilers say "<file>:<line>: error: ...".
        std::string place = where ? where : "";
        if (const auto at = place.find("at "); at != std::string::npos) place = place.substr(at + 3);
        if (const auto end = place.find('\n'); end != std::string::npos) place.resize(end);
        if (place.empty()) place = argv[1];
        std::fprintf(stderr, "%s: error: %s\n", place.c_str(), message ? message : "syntax error");
        if (where) JS_FreeCString(context, where);
        if (message) JS_FreeCString(context, message);
        JS_FreeValue(context, stack);
        JS_FreeValue(context, error);
    }
    JS_FreeValue(context, compiled);
    JS_FreeContext(context);
    JS_FreeRuntime(runtime);
    return status;
}
