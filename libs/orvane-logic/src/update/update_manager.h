#pragma once
// `ov.getUpdateManager` and the listener methods of JSUpdateManager: one
// manager object per app in a context, whose onUpdateReady / onUpdateFailed
// callbacks receive the app's update events and, at registration, the last
// event of their kind.
//
// Threads: the worker thread of the context.
namespace orvane::logic::update {

// Registers "getUpdateManager", "JSUpdateManager.onUpdateReady" and
// "JSUpdateManager.onUpdateFailed".
void register_update_manager_operations();

}  // namespace orvane::logic::update
