/*
 * Implements the two execution commands, which both end in run. run builds a pipeline over the
 * state's shared handles, executes the action, hands the answer to deliver_text and records the
 * outcome in history, whether the run succeeded or failed. execute_action first validates the id
 * and copies the action out of the catalogue under its lock. execute_quick_prompt instead builds a
 * transient action from the request. Both are registered to run asynchronously.
 */
#include "commands/execute_commands.hpp"

#include <re2/re2.h>

#include <optional>
#include <string>

#include "commands/command_support.hpp"
#include "commands/request_records.hpp"
#include "domain/ui_text.hpp"
#include "infrastructure/action_catalog/default_actions.hpp"
#include "infrastructure/history/record_action_run.hpp"

namespace korvala::commands {
namespace {

using domain::ActionDefinition;

// Stands in when the state has no event sink: recording must not depend on one.
class NoEvents final : public EventSink {
public:
    void emit(const std::string&, const json::Json&) override {}
    void emit_to(const std::string&, const std::string&, const json::Json&) override {}
};

// Builds an action that exists only for this run: it is not in the catalogue, and its id never
// passes through is_valid_action_id. Both timestamps share one now() reading.
ActionDefinition quick_prompt_action(const QuickPromptExecuteRequest& request) {
    ActionDefinition action;
    action.id = "__quick_prompt__";
    action.kind = domain::ActionKind::User;
    action.mode = domain::ActionMode::AiTransform;
    action.display_key = "label.quick_prompts";
    action.description_key = "label.quick_prompts";
    action.custom_name = request.label;
    action.enabled = true;
    action.hotkey_execution_mode = domain::HotkeyExecutionMode::Paste;
    action.created_at = json::now();
    action.updated_at = action.created_at;
    return action;
}

void record(const shell::AppState& state, const ActionDefinition& action, history::RunOutcome outcome) {
    // Without settings or history the run is simply not recorded; the reply is unaffected.
    if (!state.settings || !state.history) return;
    NoEvents none;
    EventSink& events = state.app_handle.events ? *state.app_handle.events : none;
    history::record_action_run(*state.settings, *state.history, events, action, std::move(outcome));
}

// Runs the action through the pipeline, delivers the answer and records the
// run; `fallback_input` names the input of a failure the pipeline gives none.
Result<json::Json> run(const shell::AppState& state, const ActionDefinition& action,
                       const std::optional<std::string>& extra_prompt, bool paste,
                       const std::string& fallback_input) {
    auto pipeline = new_pipeline(state);
    // Duration is measured from before execute; on success it also covers deliver_text, since it
    // is read after delivery.
    const double started = history::now_epoch_seconds();
    auto result = pipeline.execute(action, extra_prompt);

    if (!result) {
        const auto& error = result.error();
        // The pipeline's own input text wins; otherwise the caller's fallback is used, which for
        // execute_action is the prompt or an empty string.
        const std::string input = error.input_text ? *error.input_text : fallback_input;
        const double duration = history::now_epoch_seconds() - started;
        record(state, action, {input, error.message, duration, "error", error.image_base64, std::nullopt});
        return fail(error.message);
    }

    const std::string& answer = result->text;
    deliver_text(state, answer, paste);
    const double duration = history::now_epoch_seconds() - started;
    record(state, action, {result->input_text, answer, duration, "success", result->image_base64, std::nullopt});
    return result_reply(answer);
}

}  // namespace

bool is_valid_action_id(std::string_view id) {
    std::string rest;
    rest.reserve(id.size());
    // Dashes and underscores are dropped before matching. As ASCII bytes they never occur inside a
    // UTF-8 multibyte sequence, so stripping them cannot split a character. Example:
    // "rewrite_en-2" becomes "rewriteen2" and passes, "a b" fails on the space, and "--" leaves an
    // empty string that the * accepts.
    for (char c : id)
        if (c != '-' && c != '_') rest.push_back(c);
    // Compiled once. RE2 reads the pattern and the input as UTF-8 by default, so \p{L} and \p{N}
    // match letters and digits of any script.
    static const RE2 letters_and_digits(R"([\p{L}\p{N}]*)");
    return RE2::FullMatch(rest, letters_and_digits);
}

application::Pipeline new_pipeline(const shell::AppState& state) {
    using application::Guarded;
    // Set once at setup: read without waiting behind a keyring call.
    std::shared_ptr<SecretStore> secrets = state.secret_store->value;
    // The aliasing shared_ptr constructors point at the holder's mutex and value while sharing
    // ownership of the whole holder, so both stay alive as long as the pipeline keeps its guards.
    application::GuardedSecretStore secret_guard{
        std::shared_ptr<std::timed_mutex>(state.secret_store, &state.secret_store->mutex), std::move(secrets)};
    Guarded<domain::ProviderRegistryPort> registry_guard{
        std::shared_ptr<std::mutex>(state.provider_registry, &state.provider_registry->mutex),
        std::shared_ptr<domain::ProviderRegistryPort>(state.provider_registry, &state.provider_registry->value)};
    return application::Pipeline(state.settings, std::move(secret_guard),
                                 Guarded<domain::ClipboardPort>::with_own_lock(state.clipboard),
                                 std::move(registry_guard));
}

void register_execute_commands(shell::Dispatcher& dispatcher, shell::StateRegistry& states) {
    dispatcher.add("execute_action", shell::Runs::Async, [&states](const shell::CallArgs& call) -> Result<json::Json> {
        auto action_id = shell::arg<std::string>(call, "actionId");
        if (!action_id) return tl::unexpected(action_id.error());
        auto request = shell::arg<ExecuteRequest>(call, "request");
        if (!request) return tl::unexpected(request.error());
        auto state = app_state(states, call);
        if (!state) return tl::unexpected(state.error());

        // The id is checked before the catalogue lock is taken.
        if (!is_valid_action_id(*action_id)) return fail(i18n::t("error.invalid_action_id"));
        std::optional<ActionDefinition> action;
        {
            auto& catalog = *(*state)->action_catalog;
            std::lock_guard lock(catalog.mutex);
            action = action_catalog::find_action(catalog.value.actions, *action_id);
        }
        if (!action) return fail(i18n::t("error.action_not_found"));

        // The optional prompt serves both as the extra prompt and as the input recorded when a
        // failure carries none.
        return run(**state, *action, request->prompt, request->paste, request->prompt.value_or(std::string()));
    });

    dispatcher.add("execute_quick_prompt", shell::Runs::Async,
                   [&states](const shell::CallArgs& call) -> Result<json::Json> {
                       auto request = shell::arg<QuickPromptExecuteRequest>(call, "request");
                       if (!request) return tl::unexpected(request.error());
                       auto state = app_state(states, call);
                       if (!state) return tl::unexpected(state.error());

                       auto action = quick_prompt_action(*request);
                       // The prompt text is both the extra prompt and the fallback input.
                       return run(**state, action, request->prompt_text, request->paste, request->prompt_text);
                   });
}

}  // namespace korvala::commands
