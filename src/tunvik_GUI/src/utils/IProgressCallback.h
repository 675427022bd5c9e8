#pragma once
// Progress of a long document operation (project load and save), reported to whoever runs it.

namespace halvo {

/**
 * Receives the progress of a long operation as a fraction from 0 to 1, on the thread that does
 * the work. An implementation cancels the operation by throwing TaskCancelledException from
 * reportProgress; the operation then ends and reports the cancellation.
 */
class IProgressCallback {
public:
    virtual ~IProgressCallback() = default;
    /** fraction: 0 … 1, rising. May throw TaskCancelledException to cancel. */
    virtual void reportProgress(double fraction) = 0;
};

} // namespace halvo
