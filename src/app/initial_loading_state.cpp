#include "app/initial_loading_state.hpp"

#include <exception>

#include "app/state.hpp"
#include "core/wall_clock.hpp"
#include "core/process_state.hpp"
#include "core/log.hpp"
#include "shell/app_handle.hpp"
#include "shell/router.hpp"

namespace vexarin::app {
namespace {

const core::Logger LOG{"vexarin::app::initial_loading_state"};

// What the loading dialog shows for each phase.
std::string_view event_message(std::uint8_t phase, bool has_progress) {
    switch (phase) {
        case 0: return "Initializing system...";
        case 1: return "Cleaning old data...";
        case 2: return has_progress ? "Loading cache..." : "Preparing cache...";
        case 3: return "Ready to trade!";
        default: return "In progress...";
    }
}

// What the command answers for each phase (the dialog's own wording).
std::string_view command_message(std::uint8_t phase) {
    switch (phase) {
        case 0: return "Initialisation...";
        case 1: return "Nettoyage des anciens tokens...";
        case 2: return "Chargement du cache...";
        case 3: return "Prêt";
        default: return "En cours...";
    }
}

}  // namespace

void emit_loading_step(const shell::AppHandle& app, const InitialLoadingStateEvent& step) {
    events::emit(app, events::loading_step(step));
}

void InitialLoadingState::start_initialization() {
    LOG.info("🚀 [INITIAL-LOADING] Démarrage de l'initialisation COMPLÈTE (avec dialog)");
    is_loading_.store(true, std::memory_order_relaxed);
    phase_.store(0, std::memory_order_relaxed);
    complete_.store(false, std::memory_order_relaxed);
    show_dialog_.store(true, std::memory_order_relaxed);
    set_error(std::nullopt);
    emit_loading_state_change();
}

void InitialLoadingState::start_cleanup_phase() {
    LOG.info("🧹 [INITIAL-LOADING] Phase cleanup");
    phase_.store(1, std::memory_order_relaxed);
    emit_loading_state_change();
}

void InitialLoadingState::start_cache_phase() {
    LOG.info("💾 [INITIAL-LOADING] Phase cache");
    phase_.store(2, std::memory_order_relaxed);
    emit_loading_state_change();
}

void InitialLoadingState::complete_initialization() {
    LOG.info("✅ [INITIAL-LOADING] Initialisation terminée");
    phase_.store(3, std::memory_order_relaxed);
    is_loading_.store(false, std::memory_order_relaxed);
    complete_.store(true, std::memory_order_relaxed);
    show_dialog_.store(false, std::memory_order_relaxed);
    set_error(std::nullopt);
    emit_loading_state_change();
}

void InitialLoadingState::force_complete_initialization() {
    LOG.warn("⚠️ [INITIAL-LOADING] Arrêt forcé de l'initialisation");
    phase_.store(3, std::memory_order_relaxed);
    is_loading_.store(false, std::memory_order_relaxed);
    complete_.store(true, std::memory_order_relaxed);
    show_dialog_.store(false, std::memory_order_relaxed);
    emit_loading_state_change();
}

void InitialLoadingState::set_error(std::optional<std::string> error) {
    std::lock_guard lock(error_mutex_);
    error_ = std::move(error);
}

std::optional<std::string> InitialLoadingState::error() const {
    std::lock_guard lock(error_mutex_);
    return error_;
}

events::LoadingState InitialLoadingState::event_state(bool has_progress) const {
    const std::uint8_t current_phase = phase();
    return {is_loading(), current_phase, event_message(current_phase, has_progress), show_dialog(), error()};
}

void InitialLoadingState::emit_loading_state_change(const std::optional<ProgressDetails>& progress) const {
    const auto app = state::get_app_handle_clone();
    if (!app) {
        LOG.warn("⚠️ [INITIAL-LOADING] Impossible d'émettre - app_handle indisponible");
        return;
    }
    const events::Event event =
        events::loading_state_change(event_state(progress.has_value()), progress, core::now_millis());
    const core::Json& payload = event.payload;
    LOG.info("📡 [INITIAL-LOADING] Émission événement: phase={}, loading={}, message={}, hasProgress={}, hasError={}",
             payload["phase"].get<int>(), payload["isLoading"].get<bool>(), payload["message"].get<std::string>(),
             progress.has_value(), payload.contains("error"));
    try {
        events::emit(*app, event);
    } catch (const std::exception& e) {
        LOG.error("❌ [INITIAL-LOADING] Erreur émission événement: {}", e.what());
        return;
    }
    LOG.debug("✅ [INITIAL-LOADING] Événement émis avec succès");
}

core::Json InitialLoadingState::initialization_state() const {
    const bool loading = is_loading();
    const std::uint8_t current_phase = phase();
    const bool done = complete();
    const bool dialog = loading && !done;  // the stored show_dialog is not what the page asks about
    LOG.info("📊 [INIT-STATE] Frontend requesting state: loading={}, phase={}, complete={}, showDialog={}", loading,
             current_phase, done, dialog);
    return core::Json{{"isLoading", loading},
                      {"phase", current_phase},
                      {"message", command_message(current_phase)},
                      {"showDialog", dialog},
                      {"isComplete", done},
                      {"timestamp", core::now_millis()}};
}

InitialLoadingState& initial_loading() { return core::state<InitialLoadingState>(); }

void start_initialization() { initial_loading().start_initialization(); }
void start_cleanup_phase() { initial_loading().start_cleanup_phase(); }
void start_cache_phase() { initial_loading().start_cache_phase(); }
void complete_initialization() { initial_loading().complete_initialization(); }
void force_complete_initialization() { initial_loading().force_complete_initialization(); }

void register_initial_loading_commands(shell::CommandRouter& router) {
    router.add_inline("get_initialization_state", [] { return initial_loading().initialization_state(); });
}

}  // namespace vexarin::app
