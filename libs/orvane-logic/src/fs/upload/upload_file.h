#pragma once
// `ov.uploadFile(options)`: checks the options in their fixed order, resolves
// the file, starts the upload job and returns its task object {result,
// cancel, progress}; it throws before anything is sent.
//
// Threads: the calling worker.
namespace orvane::logic::fs {

void register_upload_operations();

}  // namespace orvane::logic::fs
