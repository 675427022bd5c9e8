#pragma once
// The process's answer to a write into a pipe or socket whose reader has gone.

namespace halvo::platform {

/**
 * Ignores SIGPIPE for the whole process: a write into a FIFO, pipe or socket whose reader has
 * gone then fails with EPIPE, which every write of the program checks, instead of ending the
 * program at once (exit 141, unsaved work lost). Libraries that write into such files (the
 * sound library's file and pipe devices) report the failure as their own error. Idempotent;
 * any thread. False when the signal's action could not be changed.
 */
bool ignoreBrokenPipes() noexcept;

} // namespace halvo::platform
