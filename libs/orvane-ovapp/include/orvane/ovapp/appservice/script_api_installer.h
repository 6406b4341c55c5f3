#pragma once
// Handing the `ov` script API installer to the script runtime host.
//
// The bootstrap gives the host the one operation that fills the global `ov`
// of a new logic context. The host runs it for every logic context it creates
// from then on, whatever the instance's kind (ordinary, home, control
// surface): after the context's own globals and the empty `ov` exist, and
// before the app's logic entry runs. Contexts that already exist are not
// touched.
//
// A failing installer does not stop the context: the host logs
// "[Worker {id}] Failed to initialize user extension #{n}: {error}" and goes on
// with the next extension (appservice/bootstrap.h), so the context keeps
// whatever the installer put on `ov` before it failed.
//
// Threads: call from any thread. The installer runs on the worker thread that
// owns the new context, under the extension registry's lock: it must not
// register extensions itself.
#include <functional>

#include <vesk/context.h>
#include <vesk/value.h>

namespace orvane::ovapp {

// Installs the `ov` script API into a new logic context.
using ScriptApiInstaller = std::function<vesk::Result<void>(const vesk::Context& context)>;

// Registers `installer` with the script runtime host for all instance kinds.
// Every call registers one more installer; they run in the order given. An
// empty function is ignored.
void set_script_api_installer(ScriptApiInstaller installer);

}  // namespace orvane::ovapp
