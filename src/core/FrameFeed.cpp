/*
 * Decodes frames on a worker thread and hands them out in order through Take(). Work() queues them
 * in fAhead and sleeps on fRoom while enough bytes are waiting; Take() frees room and wakes it.
 * The first pass also gathers in fPass until it outgrows its budget; if it ends within it, the
 * worker stops and Take() cycles through fPass. fMutex guards this shared state, while decoding
 * and the fArrived callback run outside it.
 */
#include "core/FrameFeed.h"

#include "imaging/PictureCodecs.h"

#include <algorithm>
#include <utility>

namespace moravel {

namespace {

std::size_t BytesOf(const TAnimationFrame& frame)
{
    return std::size_t(frame.image.sizeInBytes());
}

}  // namespace

TFrameFeed::TFrameFeed(std::unique_ptr<IFrameSource> source, TFeedLimits limits, TArrived arrived)
    : fSource(std::move(source)), fLimits(limits), fArrived(std::move(arrived))
{
    fWorker = std::thread([this] { Work(); });
}

TFrameFeed::~TFrameFeed()
{
    {
        // Set under the lock so that the worker cannot find fQuit false, miss the wake-up and then
        // sleep through the join.
        const std::lock_guard lock(fMutex);
        fQuit = true;
    }
    fSource->Cancel();
    fRoom.notify_all();
    fWorker.join();
}

std::size_t TFrameFeed::Held() const
{
    // The frames ahead in the first pass are the kept pass's own.
    return fPassKept ? fPassBytes : fAheadBytes;
}

void TFrameFeed::Work()
{
    int pass = 1;
    int inPass = 0;
    const auto finish = [this] {
        {
            const std::lock_guard lock(fMutex);
            fWorkerDone = true;
        }
        if (fArrived)
            fArrived();
    };
    for (;;) {
        {
            std::unique_lock lock(fMutex);
            // An empty queue lets in one frame however large. With the default 32 MiB and 1080p
            // frames of 4 bytes a pixel (8,294,400 bytes), four waiting frames still fall just
            // under the limit, so a fifth is decoded before the worker sleeps.
            fRoom.wait(lock, [this] {
                return fQuit || fAhead.empty() || fAheadBytes < fLimits.aheadBytes;
            });
            if (fQuit)
                return;
        }
        std::optional<TAnimationFrame> frame;
        try {
            frame = fSource->Next();
            if (!frame) {
                bool done = true;
                {
                    const std::lock_guard lock(fMutex);
                    fPlays = std::max(0, fSource->Plays());
                    if (pass == 1 && inPass <= 1) {
                        // A single picture: nothing to play.
                        fPassKept = false;
                        fPass.clear();
                        fPassBytes = 0;
                    } else if (pass == 1 && fPassKept) {
                        // Kept whole: the later passes play from memory.
                        fResident = true;
                        // Pass 1 goes out through fAhead, so the kept frames begin with the second
                        // play.
                        fResidentPass = 2;
                    } else if (inPass > 0 && (fPlays == 0 || pass < fPlays)) {
                        // Requiring inPass above 0 makes a source that yields nothing after
                        // Rewind() end the feed instead of looping forever.
                        ++pass;
                        inPass = 0;
                        done = false;
                    }
                }
                if (done) {
                    finish();
                    return;
                }
                fSource->Rewind();
                continue;
            }
            ToDisplayFormat(frame->image);
        } catch (...) {
            // A frame that does not decode ends the animation where it is.
            finish();
            return;
        }
        {
            const std::lock_guard lock(fMutex);
            if (fQuit)
                return;
            ++inPass;
            ++fDecoded;
            const std::size_t bytes = BytesOf(*frame);
            if (pass == 1 && fPassKept) {
                fPass.push_back(*frame);
                fPassBytes += bytes;
                if (fPassBytes > fLimits.residentBytes) {
                    // Frames not yet taken live on in fAhead, so playback continues; Held() counts
                    // those from now on, and any later pass has to be decoded again.
                    fPass.clear();
                    fPass.shrink_to_fit();
                    fPassBytes = 0;
                    fPassKept = false;
                }
            }
            fAhead.push_back(std::move(*frame));
            fAheadBytes += bytes;
            fPeak = std::max(fPeak, Held());
        }
        if (fArrived)
            fArrived();
    }
}

std::optional<TAnimationFrame> TFrameFeed::Take()
{
    std::unique_lock lock(fMutex);
    if (!fAhead.empty()) {
        TAnimationFrame frame = std::move(fAhead.front());
        fAhead.pop_front();
        fAheadBytes -= BytesOf(frame);
        lock.unlock();
        fRoom.notify_all();
        return frame;
    }
    if (!fResident || fPass.empty())
        return std::nullopt;
    if (fResidentNext == fPass.size()) {
        fResidentNext = 0;
        ++fResidentPass;
    }
    // With fPlays 3 the pass counter runs 2, 3, then 4, where this stops for good; with fPlays 1
    // it stops at once, and 0 repeats without end.
    if (fPlays != 0 && fResidentPass > fPlays)
        return std::nullopt;
    return fPass[fResidentNext++];
}

bool TFrameFeed::EndedLocked() const
{
    if (!fAhead.empty() || !fWorkerDone)
        return false;
    if (!fResident || fPass.empty())
        return true;
    if (fPlays == 0)
        return false;
    // Take() wraps only on the call after the last frame, so until then the counter still equals
    // fPlays; the second test reports the end at that point without another Take().
    return fResidentPass > fPlays || (fResidentPass == fPlays && fResidentNext == fPass.size());
}

bool TFrameFeed::Ended() const
{
    const std::lock_guard lock(fMutex);
    return EndedLocked();
}

bool TFrameFeed::Resident() const
{
    const std::lock_guard lock(fMutex);
    return fResident;
}

std::size_t TFrameFeed::HeldBytes() const
{
    const std::lock_guard lock(fMutex);
    return Held();
}

std::size_t TFrameFeed::PeakBytes() const
{
    const std::lock_guard lock(fMutex);
    return fPeak;
}

int TFrameFeed::Decoded() const
{
    const std::lock_guard lock(fMutex);
    return fDecoded;
}

}  // namespace moravel
