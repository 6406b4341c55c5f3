#pragma once
// `ov.downloadFile(options)`: checks the options in their fixed order,
// settles and reserves the output (temp, a userdata file or a free name in the
// Downloads folder), builds the staging path and starts the download job; it
// returns the task object {result, pause, resume, cancel, progress} or throws
// before anything is reserved.
//
// Threads: the calling worker.
namespace orvane::logic::fs {

void register_download_operations();

}  // namespace orvane::logic::fs
