// kinlume_retimer: the retimer for C, shared with the client it is attached to.
#include <kinlume/Retimer.h>
#include <kinlume/kinlume.h>

#include <cmath>
#include <memory>
#include <new>

#include "capi/ClientTaps.h"

struct kinlume_retimer {
    std::shared_ptr<kinlume::Retimer> retimer;
};

namespace {

bool InRange(double value, double low, double high) { return value >= low && value <= high; }  // NaN: false

}  // namespace

extern "C" {

void kinlume_retimer_default_options(kinlume_retimer_options* options) {
    if (options == nullptr) return;
    const kinlume::RetimerOptions defaults;
    options->maxBodies = defaults.maxBodies;
    options->historyFrames = defaults.historyFrames;
    options->interpolation = static_cast<int32_t>(defaults.interpolation);
    options->reserved = 0;
    options->predictionPeriods = defaults.predictionPeriods;
    options->gapPeriods = defaults.gapPeriods;
    options->fitSeconds = defaults.fitSeconds;
}

kinlume_retimer* kinlume_retimer_create(const kinlume_retimer_options* options) {
    kinlume::RetimerOptions o;
    if (options != nullptr) {
        // C learns of a value out of range instead of having it brought into range.
        if (options->maxBodies < 1 || options->maxBodies > 100000 || options->historyFrames < 4 ||
            options->historyFrames > 1024 ||
            (options->interpolation != KINLUME_INTERPOLATION_CUBIC &&
             options->interpolation != KINLUME_INTERPOLATION_LINEAR) ||
            !InRange(options->predictionPeriods, 0, 100) || !InRange(options->gapPeriods, 1, 1000) ||
            !InRange(options->fitSeconds, 0.1, 60)) {
            return nullptr;
        }
        o.maxBodies = options->maxBodies;
        o.historyFrames = options->historyFrames;
        o.interpolation = static_cast<kinlume::Interpolation>(options->interpolation);
        o.predictionPeriods = options->predictionPeriods;
        o.gapPeriods = options->gapPeriods;
        o.fitSeconds = options->fitSeconds;
    }
    auto* handle = new (std::nothrow) kinlume_retimer;
    if (handle == nullptr) return nullptr;
    try {
        handle->retimer = std::make_shared<kinlume::Retimer>(o);
    } catch (const std::bad_alloc&) {
        delete handle;
        return nullptr;
    }
    return handle;
}

void kinlume_retimer_destroy(kinlume_retimer* retimer) { delete retimer; }

int kinlume_retimer_attach(kinlume_retimer* retimer, kinlume_client* client) {
    if (client == nullptr) return KINLUME_ERROR_NO_CORE;
    kinlume::capi::SetClientRetimer(client, retimer != nullptr ? retimer->retimer : nullptr);
    return KINLUME_OK;
}

int kinlume_retimer_feed(kinlume_retimer* retimer, const kinlume_frame* frame, int64_t arrival_monotonic_ns) {
    if (retimer == nullptr || frame == nullptr) return KINLUME_ERROR_INVALID_ARGUMENT;
    // One layout (capi/LayoutChecks.cpp).
    retimer->retimer->Feed(*reinterpret_cast<const kinlume::sFrameOfMocapData*>(frame), arrival_monotonic_ns);
    return KINLUME_OK;
}

int kinlume_retimer_pose_at(const kinlume_retimer* retimer, int64_t t_ns, kinlume_pose* poses, int capacity) {
    if (retimer == nullptr || capacity < 0 || (poses == nullptr && capacity > 0)) return KINLUME_ERROR_INVALID_ARGUMENT;
    return retimer->retimer->PoseAt(t_ns, reinterpret_cast<kinlume::RetimedPose*>(poses), capacity);
}

int kinlume_retimer_get_clock(const kinlume_retimer* retimer, kinlume_retimer_clock* out) {
    if (retimer == nullptr || out == nullptr) return KINLUME_ERROR_INVALID_ARGUMENT;
    const kinlume::RetimerClock clock = retimer->retimer->Clock();
    out->periodNs = clock.periodNs;
    out->residualNs = clock.residualNs;
    out->newestFrameNs = clock.newestFrameNs;
    out->frames = clock.frames;
    out->newestFrame = clock.newestFrame;
    out->fittedFrames = clock.fittedFrames;
    out->reanchors = clock.reanchors;
    out->restarts = clock.restarts;
    out->bodies = clock.bodies;
    out->bodiesIgnored = clock.bodiesIgnored;
    return KINLUME_OK;
}

int64_t kinlume_monotonic_ns(void) { return kinlume::Retimer::Now(); }

}  // extern "C"
