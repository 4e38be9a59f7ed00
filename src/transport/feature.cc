/*
 * Keeps the list of registered features and fans each connection step out to their optional
 * callbacks, in registration order. Registering also installs the feature's packet rows in the
 * dispatcher. The list holds pointers, not copies, and has no lock, so a feature must outlive its
 * use and be registered before the threads start.
 */
#include "transport/feature.h"

#include "transport/dispatch.h"

namespace yr {

namespace {

constexpr int kMaxFeatures = 16;
const Feature *g_features[kMaxFeatures];
int g_feature_count = 0;

}  // namespace

void RegisterFeature(const Feature *feature) {
    for (int i = 0; i < g_feature_count; ++i)
        if (g_features[i] == feature) return;
    if (g_feature_count == kMaxFeatures) return;
    g_features[g_feature_count++] = feature;
    for (size_t i = 0; i < feature->row_count; ++i) SetDispatchRow(feature->rows[i]);
}

void PrepareFeatures(ClientSockInfo *slot) {
    for (int i = 0; i < g_feature_count; ++i)
        if (g_features[i]->prepare) g_features[i]->prepare(slot);
}

void CloseFeatures(ClientSockInfo *slot) {
    for (int i = 0; i < g_feature_count; ++i)
        if (g_features[i]->close) g_features[i]->close(slot);
}

bool PumpFeatures(ClientSockInfo *slot) {
    bool busy = false;
    // The loop does not stop at the first busy feature, since each one needs its visit in this
    // pass.
    for (int i = 0; i < g_feature_count; ++i)
        if (g_features[i]->pump && g_features[i]->pump(slot)) busy = true;
    return busy;
}

void CheckFeatures(ClientSockInfo *slot) {
    for (int i = 0; i < g_feature_count; ++i)
        if (g_features[i]->check) g_features[i]->check(slot);
}

}  // namespace yr
