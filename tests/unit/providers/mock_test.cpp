#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "infrastructure/providers/mock.hpp"
#include "unit/providers/provider_test_support.hpp"

namespace korvala::providers {
namespace {

TEST(MockProvider, AnswersItsSentenceWordByWordAndKeepsPaceInParallel) {
    auto run = [] {
        MockProvider mock;
        return mock.complete(testing::one_message("anything"), domain::ProviderConfig{});
    };
    auto start = std::chrono::steady_clock::now();
    auto first = std::async(std::launch::async, run);
    auto second = std::async(std::launch::async, run);
    auto a = first.get();
    auto b = second.get();
    auto elapsed = std::chrono::steady_clock::now() - start;

    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(*a, "This is a mock response from Korvala. ");
    EXPECT_EQ(*b, *a);
    EXPECT_GE(elapsed, std::chrono::milliseconds(340));
    EXPECT_LT(elapsed, std::chrono::milliseconds(650)) << "two calls must not wait for each other";
}

TEST(MockProvider, RefusesTranscription) {
    MockProvider mock;
    auto result = mock.transcribe("/any.wav", domain::ProviderConfig{});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Mock provider does not support transcription");
    EXPECT_FALSE(result.error().provider);
    EXPECT_EQ(result.error().kind, domain::ProviderErrorKind::RequestFailed);
}

}  // namespace
}  // namespace korvala::providers
