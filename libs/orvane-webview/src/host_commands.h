#pragma once
// The parts of command execution that belong to the host, whatever the engine:
// document-bound posting, the bookkeeping of trusted loads and the window side
// of composition-hosted web views.
#include <orvane/webview/command.h>
#include <orvane/webview/ui_state.h>

namespace orvane::webview {

// UI thread, for the drain, before the engine sees `command`:
//   PostDocumentMessage  delivered here, under the web view's normaliser lock,
//                        only while its document generation is current; else
//                        replied "document-bound message target is no longer current".
//   LoadTrustedData      the web view's pending trusted load becomes Awaiting this
//                        load (a replaced one has its reservation cancelled); a
//                        failed or unanswered load releases it again.
//   SetBounds, SetVisible, Show, SetParent, Park
//                        first applied to the web view's window by the installed
//                        composition hosting (composition.h); its failure is the reply.
// True when the command was carried out here and must not reach the engine.
bool execute_on_host(WebViewUiState& state, WebViewCommand& command);

}  // namespace orvane::webview
