#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>

// The program's one-language UI-text catalogue: a fixed map from dotted keys
// ("error.conn_not_found") to English texts. Built once on first use and only
// read afterwards, so any thread may look texts up without a lock.
namespace korvala::i18n {

// The keys that code outside the commands reads; commands use key texts directly.
enum class UiTextKey {
    ErrorProviderUnknown,
    ErrorProviderConnection,
    ErrorProviderTranscription,
    ErrorProviderOauthCredentials,
    ErrorProviderOauthTokenUrl,
    ErrorProviderOauthHttpsRequired,
    ErrorProviderOauthTokenFailed,
    StatusRestoredActions,
    ChildPresetTranscribeLabel,
    ChildPresetTranscribeDesc,
    ChildPresetAudioLabel,
    ChildPresetAudioDesc,
    HintSetupTemplate,
    HintSetupTemplateStt,
    HintSetupTemplateAudioSuffix,
    ErrorUnknownTransform,
    ErrorNoConnection,
    ErrorConnDefNotFound,
    ErrorCapabilityMismatchDetail,
    ErrorApiKeyMissing,
    ErrorStreamFailed,
    ErrorModelNotFound,
    LabelTextProcessing,
    LabelImageProcessing,
    ErrorCatalogTooFewProviders,
    ErrorCatalogProviderTooFew,
    ErrorCatalogFetchFailed,
    ErrorCatalogTooFewModels,
    ErrorCatalogSaveFailed,
    MacAccessibilityRequired,
    MacMicrophoneRequired,
    CustomDiplomaticRewrite,
    CustomRewriteCorrect,
    CustomRewriteCorrectEn,
    CustomSimpleCorrection,
    CustomTranslateEnglish,
    CustomTranslateGerman,
    ErrorKeyringLocked,
};

inline constexpr std::size_t kUiTextKeyCount = 38;

// The key text a value stands for; empty for a value outside the enumeration.
std::string_view as_str(UiTextKey key);

inline constexpr std::size_t kCatalogSize = 324;
inline constexpr std::string_view kAppAuthor = "Korvala developers";
inline constexpr int kCopyrightYear = 2026;

// The two entries that are composed rather than stored as literals.
std::string compose_copyright(int year, std::string_view author, std::string_view product);
std::string compose_mock_response(std::string_view product);

// A fresh copy of every entry. Prefer catalog(), which builds it only once.
std::map<std::string, std::string> build_catalogue();

// The process-wide catalogue, built on the first call (thread-safe).
const std::map<std::string, std::string>& catalog();

// The text for an exact, case-sensitive key; "[" key "]" when there is none.
std::string t(std::string_view key);
std::string t_key(UiTextKey key);

// Replaces every occurrence of each placeholder, one name after another in the
// given order. Names may be given bare ("count") or with braces ("{count}").
// Values are inserted as they are; placeholders not named stay in the text.
using Fill = std::initializer_list<std::pair<std::string_view, std::string_view>>;
std::string fill(std::string text, Fill values);

// Lookup and fill in one step.
std::string t(std::string_view key, Fill values);
std::string t_key(UiTextKey key, Fill values);

}  // namespace korvala::i18n
