/*
 * Checks the clustering helpers one at a time and then clusterSpeakers as a whole, on two-number
 * embeddings that can be labelled by hand. The config's zero means and identity matrices keep the
 * arithmetic simple, and window builds the activity mask that goes with each set of embeddings.
 * Results hold one row per window and one entry per local speaker: a cluster number from 0, or -2
 * for none.
 */
#include "worker/vq/speaker_clustering.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

SpeakerClusterConfig identityConfig()
{
    SpeakerClusterConfig c;
    c.threshold = 0.5;
    c.mean1 = {0, 0};
    c.mean2 = {0, 0};
    c.lda = {{1, 0}, {0, 1}};
    c.mean3 = {0, 0};
    c.plda = {{1, 0}, {0, 1}};
    c.phi = {1, 1};
    c.leastSoloShare = 0.5;
    return c;
}

// One window of 4 frames: each listed local speaker is alone in two frames.
std::vector<uint8_t> window(int localSpeakers, std::vector<int> speakers)
{
    // Frames are the rows: frame f of speaker s sits at f * localSpeakers + s, so window(2, {0,
    // 1}) gives 1,0, 1,0, 0,1, 0,1.
    std::vector<uint8_t> a(size_t(4 * localSpeakers), 0);
    for (size_t k = 0; k < speakers.size(); ++k)
        for (int f = int(k) * 2; f < int(k) * 2 + 2 && f < 4; ++f)
            a[size_t(f * localSpeakers + speakers[k])] = 1;
    return a;
}

TEST(SpeakerClustering, ThinsToSixThousand)
{
    const auto idx = clustering::thinnedIndices(7000);
    ASSERT_EQ(idx.size(), 6000u);
    // 7000 items for 6000 places make a step of 7/6: place 5 gives 5.83 and place 6 gives 7, so
    // index 6 is the first one skipped.
    EXPECT_EQ(std::vector<size_t>(idx.begin(), idx.begin() + 7), (std::vector<size_t>{0, 1, 2, 3, 4, 5, 7}));
    EXPECT_EQ(clustering::thinnedIndices(3).size(), 3u);
}

TEST(SpeakerClustering, AgglomerativeThresholdKeepsDistantGroupsApart)
{
    // Inside a pair the points lie less than 0.06 apart, across pairs more than 1.35, so 0.5
    // separates the pairs and 2.0 joins them.
    const std::vector<std::vector<double>> e{{1, 0}, {0, 1}, {0.99, 0.05}, {0.02, 1}};
    EXPECT_EQ(clustering::agglomerativeLabels(e, 0.5), (std::vector<int>{0, 1, 0, 1}));
    EXPECT_EQ(clustering::agglomerativeLabels(e, 2.0), (std::vector<int>{0, 0, 0, 0}));
}

TEST(SpeakerClustering, AssignmentGivesDistinctCentroidsToTheBestPair)
{
    // Three local speakers, two centroids: exactly two get one.
    const std::vector<std::vector<double>> scores{{1.0, 0.2}, {0.1, 0.3}, {0.4, 1.9}};
    // Speakers 0 and 2 together score 1.0 + 1.9 = 2.9, the best sum, which leaves speaker 1
    // without a centroid.
    EXPECT_EQ(clustering::assignWindow(scores, 2), (std::vector<int>{0, -2, 1}));
    // Ties: the first best wins ("none" tried first).
    EXPECT_EQ(clustering::assignWindow({{1.0}, {1.0}}, 1), (std::vector<int>{-2, 0}));
}

TEST(SpeakerClustering, FewerThanTwoTrainingEmbeddingsGiveOneSpeaker)
{
    const auto cfg = identityConfig();
    const auto hard = clusterSpeakers({window(3, {0}), window(3, {})}, 4, 3,
                                      {{std::vector<float>{1, 0}, std::nullopt, std::nullopt}, {std::nullopt, std::nullopt, std::nullopt}}, cfg);
    EXPECT_EQ(hard, (std::vector<std::vector<int>>{{0, -2, -2}, {-2, -2, -2}}));
}

TEST(SpeakerClustering, TwoVoicesAcrossWindowsKeepTheirSpeakers)
{
    const auto cfg = identityConfig();
    std::vector<std::vector<uint8_t>> act;
    std::vector<std::vector<std::optional<std::vector<float>>>> emb;
    for (int w = 0; w < 6; ++w) {
        // Local speaker order swaps between windows: voice A is local 0 in even windows.
        act.push_back(window(2, {0, 1}));
        const std::vector<float> a{1.0f, 0.05f * w}, b{0.05f * w, 1.0f};
        emb.push_back(w % 2 == 0 ? std::vector<std::optional<std::vector<float>>>{a, b}
                                 : std::vector<std::optional<std::vector<float>>>{b, a});
    }
    const auto hard = clusterSpeakers(act, 4, 2, emb, cfg);
    ASSERT_EQ(hard.size(), 6u);
    // The cluster numbers themselves are not fixed, so they are read from window 0, where voice A
    // is local speaker 0.
    const int voiceA = hard[0][0];
    const int voiceB = hard[0][1];
    EXPECT_NE(voiceA, voiceB);
    EXPECT_GE(voiceA, 0);
    EXPECT_GE(voiceB, 0);
    for (size_t w = 0; w < 6; ++w) {
        EXPECT_EQ(hard[w][w % 2 == 0 ? 0 : 1], voiceA) << w;
        EXPECT_EQ(hard[w][w % 2 == 0 ? 1 : 0], voiceB) << w;
    }
}

}  // namespace
}  // namespace orv
