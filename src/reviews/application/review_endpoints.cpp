#include "reviews/application/review_endpoints.h"

#include <mutex>
#include <utility>

namespace reviews::application {
namespace {

// Never destroyed: detached review workers may still read the settings while
// the process exits.
std::mutex& EndpointsMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

ReviewEndpoints& Endpoints() {
    static auto* endpoints = new ReviewEndpoints;
    return *endpoints;
}

}  // namespace

ReviewEndpoints CurrentReviewEndpoints() {
    std::lock_guard lock(EndpointsMutex());
    return Endpoints();
}

void SetReviewEndpoints(ReviewEndpoints endpoints) {
    std::lock_guard lock(EndpointsMutex());
    Endpoints() = std::move(endpoints);
}

}  // namespace reviews::application
