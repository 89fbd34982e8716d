#include "reviews/application/review_endpoints.h"

#include <mutex>
#include <utility>

namespace reviews::application {
namespace {

std::mutex& EndpointsMutex() {
    static std::mutex mutex;
    return mutex;
}

ReviewEndpoints& Endpoints() {
    static ReviewEndpoints endpoints;
    return endpoints;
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
