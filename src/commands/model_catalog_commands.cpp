/*
 * Registers the two model catalogue commands, both on the async pool, and each fails when the
 * AppState is not managed. get_model_catalog returns the catalogue's summary while holding its
 * lock. refresh_model_catalog refreshes the catalogue and then releases its lock. Unless the
 * refresh reported an error, apply_catalogue reads the saved catalogue file back and copies each
 * known provider's model lists and per-model capabilities into the provider registry.
 */
#include "commands/model_catalog_commands.hpp"

#include "domain/ui_text.hpp"
#include "infrastructure/model_catalog_file.hpp"
#include "shell/app_state.hpp"

namespace korvala::commands {
namespace {

// Every refresh reply has these four members, so success and error share one shape; an error reply
// carries zero for both counts.
json::Json refresh_reply(const std::string& status, const std::string& message, std::uint64_t total,
                         std::uint64_t updated) {
    json::Json reply = json::Json::object();
    reply["status"] = status;
    reply["message"] = message;
    reply["total_models"] = total;
    reply["providers_updated"] = updated;
    return reply;
}

// Puts the saved catalogue's lists into the registry; returns how many
// registered providers received lists.
std::uint64_t apply_catalogue(shell::AppState& state) {
    // Takes the catalogue lock first, then the registry lock; other code that takes both in the
    // opposite order could deadlock against this.
    std::lock_guard catalog_lock(state.model_catalog->mutex);
    std::lock_guard registry_lock(state.provider_registry->mutex);
    auto document = model_catalog::load(state.model_catalog->value.path());
    // A file that is missing, unreadable or without a "providers" object changes nothing and
    // counts zero.
    if (!document || !document->is_object() || !document->contains("providers") ||
        !(*document)["providers"].is_object())
        return 0;
    std::uint64_t updated = 0;
    auto& registry = state.provider_registry->value;
    for (auto it = (*document)["providers"].begin(); it != (*document)["providers"].end(); ++it) {
        auto* descriptor = registry.mutable_descriptor(it.key());
        // Providers in the file that the registry does not know are skipped and not counted.
        if (!descriptor) continue;
        // Only the capabilities and models the file names are overwritten; entries the file leaves
        // out keep their earlier values.
        for (auto& [capability, models] : model_catalog::provider_models(*document, it.key()))
            descriptor->curated_models[capability] = std::move(models);
        for (auto& [model, caps] : model_catalog::provider_model_caps(*document, it.key()))
            descriptor->model_caps[model] = std::move(caps);
        ++updated;
    }
    return updated;
}

}  // namespace

void register_model_catalog_commands(shell::Dispatcher& dispatcher, shell::StateRegistry& states) {
    dispatcher.add("get_model_catalog", shell::Runs::Async, [&states](const shell::CallArgs& call) -> Result<json::Json> {
        auto state = states.get<shell::AppState>();
        if (!state) return fail(shell::state_not_managed(call.command));
        std::lock_guard lock(state->model_catalog->mutex);
        return state->model_catalog->value.summary();
    });

    dispatcher.add(
        "refresh_model_catalog", shell::Runs::Async, [&states](const shell::CallArgs& call) -> Result<json::Json> {
            auto state = states.get<shell::AppState>();
            if (!state) return fail(shell::state_not_managed(call.command));
            json::Json result;
            {
                // The scope releases the catalogue lock before apply_catalogue, which takes it
                // again together with the registry lock.
                std::lock_guard lock(state->model_catalog->mutex);
                result = state->model_catalog->value.refresh();
            }
            if (result.value("status", std::string()) == "error") {
                return refresh_reply("error", result.value("message", std::string()), 0, 0);
            }
            std::uint64_t total = 0;
            // total_models is taken only when it is an unsigned number; otherwise the reply
            // reports 0.
            if (result.contains("total_models") && result["total_models"].is_number_unsigned())
                total = result["total_models"].get<std::uint64_t>();
            std::uint64_t updated = apply_catalogue(*state);
            return refresh_reply("ok", i18n::t("status.models_refreshed"), total, updated);
        });
}

}  // namespace korvala::commands
