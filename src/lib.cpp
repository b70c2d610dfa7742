#include "lib.h"

#include "auth/watcher.h"
#include "commands.h"
#include "config.h"
#include "contract/event_table.h"
#include "looks.h"
#include "net/http.h"
#include "net/media.h"
#include "net/stream.h"
#include "net/vorn.h"
#include "menu.h"
#include "paths.h"
#include "os/lifecycle.h"
#include "os/update.h"
#include "platform/badge.h"
#include "platform/color_scheme.h"
#include "platform/idle.h"
#include "platform/installed_program.h"
#include "platform/notifier.h"
#include "platform/opener.h"
#include "platform/relaunch.h"
#include "platform/secret_store.h"
#include "platform/start_at_login.h"
#include "storage/media_prune.h"
#include "storage/store.h"
#include "util/runtime.h"
#include "shell/app_menu.h"
#include "shell/app_scheme.h"
#include "shell/context.h"
#include "shell/desktop_qt.h"
#include "shell/downloads.h"
#include "shell/graphics.h"
#include "shell/media_scheme.h"
#include "shell/shell.h"
#include "shell/quit_sources.h"
#include "shell/single_instance.h"
#include "shell/start_checks.h"
#include "shell/tray.h"
#include "shell/ui_thread.h"

#include <QApplication>
#include <QImage>
#include <QTimer>

#include <boost/url/parse.hpp>

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <memory>
#include <set>

namespace {

constexpr std::size_t context_stack_size = 8 * 1024 * 1024;
constexpr char media_scheme[] = "vorn-media";
constexpr char buddy_list_label[] = "buddy-list";
// How a failing setup ends the process: this text, then the error's.
constexpr char setup_failed[] = "Failed to setup app: error encountered during setup hook: ";

[[noreturn]] void fatal(std::string const& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

// Builds the generated context on a thread of its own with an 8 MiB stack and waits for it.
AppContext build_context_on_thread()
{
    struct Job {
        std::expected<AppContext, std::string> result = std::unexpected(std::string("not built"));
    } job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, context_stack_size);
    pthread_t thread;
    int error = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
            pthread_setname_np(pthread_self(), "vorn-context");
            auto* job = static_cast<Job*>(argument);
            job->result = generate_context(generated_context_data());
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (error != 0)
        fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
    pthread_join(thread, nullptr);
    if (!job.result) {
        std::fprintf(stderr, "the generated application context failed during its creation: %s\n", job.result.error().c_str());
        std::fflush(stderr);
        std::_Exit(101);
    }
    return std::move(*job.result);
}

constexpr unsigned worker_threads = 4;
constexpr char desktop_file_id[] = "net.vorn.messenger.desktop";

// What start-up hands to the setup hook.
struct Startup {
    std::string base_url_text;
    std::shared_ptr<ApiClient> api_client;
    AppContext context;
};

// What the setup hook builds; it lives until the process ends.
struct Running {
    std::shared_ptr<EventNameTable> event_names;
    std::unique_ptr<Runtime> runtime;
    std::unique_ptr<Badge> badge;
    std::unique_ptr<ColorSchemeWatch> color_scheme;
    std::unique_ptr<Desktop> desktop;
    std::unique_ptr<Opener> opener;
    std::unique_ptr<Notifier> notifier;
    std::unique_ptr<IdleClock> idle_clock;
    std::unique_ptr<AppState> app;
    std::unique_ptr<StartAtLogin> start_at_login;
    std::unique_ptr<QuitFlow> quit;
    std::unique_ptr<MenuContext> menu;
    std::unique_ptr<QuitSources> quit_sources;
    TrayIcon* tray = nullptr; // the shell's, once the setup has run
};

// Ends what the setup built once the event loop is over, in an order no task can trip over. The run
// time's workers stop first: a task still under way (the quit watchdog, a shake, a sign-in) reaches
// the state, the opener and the desktop, which go only once no task runs. The stopped run time
// itself stays to the end of the process, with the tasks it holds: the HTTP client's thread may still
// hand one of them a late wake-up, and destroying a task would run its clean-up against what went.
void shut_down(Running& running)
{
    if (running.runtime)
        running.runtime->stop();
    running.quit_sources.reset();
    running.menu.reset();
    running.quit.reset();
    running.start_at_login.reset();
    running.app.reset();
    running.idle_clock.reset();
    running.notifier.reset();
    running.opener.reset();
    running.desktop.reset();
    running.badge.reset();
    running.color_scheme.reset();
}

// Emits "menu-action" under the name the event table gives it; fails when no window can be reached.
Result<void> emit_menu_action(Shell& shell, EventNameTable const* names, MenuAction action)
{
    if (!names)
        return std::unexpected(AppError::os_error("the event names are not mounted yet"));
    if (!shell.emit_event(names->name_of(typeid(MenuAction), "MenuAction"), event_payload(action)))
        return std::unexpected(AppError::os_error("the windows cannot be reached"));
    return {};
}

// Closing the buddy list only hides it: its page keeps running and leads the other windows. Where the
// desktop shows no tray icon a hidden buddy list could not be found again, so it is minimised there
// instead. Answers true when the event (a close request) is held back.
bool on_window_event(ShellWindow& window, WindowEvent event, TrayIcon* tray)
{
    if (event != WindowEvent::close_requested || window.label() != buddy_list_label)
        return false;
    if (tray && tray->shown())
        window.hide_window();
    else
        window.minimize_window();
    return true;
}

// Where the tray went away a hidden buddy list could not be found again: it comes back minimised, as a
// close leaves it on a desktop without a tray.
void on_tray_gone(Shell& shell)
{
    ShellWindow* window = shell.find_window(buddy_list_label);
    if (window && !window->isVisible())
        window->minimize_window();
}

// The application's desktop side that needs the shell but not the setup: the window rules, the quit
// flow with the system's quit requests, the application menu with its shortcuts, start at login, and
// the windows' theme following the desktop's colour scheme.
void install_desktop(Shell& shell, Running& running)
{
    shell.set_theme_looks(light_look(), dark_look());
    running.color_scheme = make_portal_color_scheme();
    shell.follow_color_scheme(*running.color_scheme);
    running.badge = make_launcher_badge(desktop_file_id);
    running.desktop = std::make_unique<QtDesktop>(shell, *running.badge);
    running.runtime = std::make_unique<Runtime>(worker_threads);
    // The windows' WM_CLASS is the application's name (see `run`).
    running.start_at_login = make_autostart_entry(shell.context().identifier, shell.context().product_name,
        shell.context().package_name, running_program_path().value_or(std::filesystem::path()));
    running.quit = std::make_unique<QuitFlow>(QuitFlow {
        .quitting = quitting_flag(),
        .user = user_quit_state(),
        .emit_menu_action = [&shell, &running](MenuAction action) { return emit_menu_action(shell, running.event_names.get(), action); },
        .exit = [&running](int code) { running.desktop->exit(code); },
        .executor = running.runtime->executor(),
    });
    running.menu = std::make_unique<MenuContext>(MenuContext { *running.desktop, *running.quit, *running.start_at_login });

    // The program runs on while every window is hidden; only the quit flow ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    shell.set_exit_hook([&running](std::optional<int> code) { return on_run_event(*running.quit, code); });
    running.quit_sources = QuitSources::install([&shell] { shell.request_exit(std::nullopt); });
    if (!running.quit_sources)
        std::fprintf(stderr, "SIGTERM, SIGINT and SIGHUP end the program without saving: no pipe for them\n");

    // A page process that keeps dying leaves the user the restart an update uses, or the quit. No page
    // is left to save or to ask, so the quit leaves at once, writing what the main process holds on its
    // way out as every exit does.
    shell.set_page_process_choices({
        .restart = [&running] { restart_app(running.quit->quitting, *running.desktop); },
        .quit = [&running] { exit_app(running.quit->quitting, *running.desktop); },
    });
    // A quit held for the buddy list's question went with its page: the next quit runs for the new one.
    shell.set_page_process_death_hook([&running] {
        if (release_quit(running.quit->quitting, running.quit->user))
            std::fputs("the page process died while a quit waited for its answer; the quit was let go\n", stderr);
    });
    shell.set_window_event_hook([&running](ShellWindow& window, WindowEvent event) { return on_window_event(window, event, running.tray); });
    auto* app_menu = new AppMenu(build_app_menu(), [&running](std::string const& id) { on_menu_event(*running.menu, id); }, &shell);
    shell.set_window_setup([app_menu](ShellWindow& window) { app_menu->attach(window); });
}

// The tray icon and its menu; the check mark is read from the facility.
void build_tray(Shell& shell, Running& running)
{
    QImage icon(shell.context().window_icon.data, 32, 32, QImage::Format_RGBA8888);
    running.tray = new TrayIcon(icon.copy(), QStringLiteral("Vorn Messenger"),
        TrayIcon::Hooks {
            .on_item = [&running](std::string const& id) { on_menu_event(*running.menu, id); },
            .on_left_click = [&running] { show_buddy_list(*running.desktop); },
            .start_at_login = [&running] { return start_at_login_checked(*running.start_at_login); },
            .on_tray_gone = [&shell] { on_tray_gone(shell); },
        },
        &shell);
}

// Called once on the main thread when the event loop is ready, after the buddy-list window exists.
std::expected<void, std::string> setup(Shell& shell, Startup& startup, Running& running)
{
    running.event_names = std::make_shared<EventNameTable>();
    running.event_names->mount(native_event_registrations());

    // The local store of this service: a key already in secure storage unlocks it at once, signed in or not.
    std::filesystem::path server_folder = server_folder_for(shell.data_folder(), startup.base_url_text);
    auto key_entry = make_keychain_entry(keychain_services::storage_key, startup.base_url_text);
    auto local_store = LocalStore::open(server_folder, std::move(key_entry));
    if (startup.api_client->is_signed_in())
        unlock_storage(*local_store);

    running.app = std::make_unique<AppState>(startup.api_client, local_store);
    running.opener = make_desktop_opener();
    running.notifier = make_desktop_notifier(shell.context().product_name);
    running.idle_clock = make_display_idle_clock();
    // Every native event is emitted under the name the event table gives its payload type.
    TypedEvents events(running.event_names, [&shell](std::string name, nlohmann::json payload, std::optional<std::string> target) {
        shell.emit_event(std::move(name), std::move(payload), std::move(target));
    });
    register_app_commands(shell.dispatcher(), *running.app,
        { *running.runtime, *running.desktop, *running.opener, *running.notifier, *running.idle_clock, post_to_ui, download_folder,
            [events](SignInProgress const& progress) { events.emit_to(buddy_list_label, progress); } });

    // The long-lived tasks; the store and the client are complete before any of them runs.
    // A page's download (a picture's Save As…) is reported to the window whose page started it.
    shell.set_download_hook([events](std::string const& label, DownloadEnd const& end) {
        if (label.empty())
            return;
        events.emit_to(label, DownloadOutcome { end.name, end.saved ? std::optional(end.saved->string()) : std::nullopt, end.failure });
    });
    auto executor = running.runtime->executor();
    spawn_task(executor, "event stream", event_stream_task(startup.api_client, events));
    spawn_task(executor, "account watcher", account_watcher(startup.api_client, local_store, events));
    spawn_task(executor, "media prune", prune_task(local_store));

    // Media requests are served by the run time; pages ask for media only once setup has run.
    auto media_work = [client = startup.api_client, local_store, executor](std::string path, SchemeResponder respond) {
        media_scheme_handler(executor, client, local_store, std::move(path), [respond = std::move(respond)](MediaAnswer answer) {
            respond({ answer.status, std::string(answer.content_type()), std::move(answer.body) });
        });
    };
    shell.install_scheme(media_scheme, new MediaSchemeHandler(std::move(media_work), &shell));

    build_tray(shell, running);

    // The update task, only with a verification key and where this user may replace the program.
    auto endpoint = config::update_endpoint(startup.base_url_text);
    if (!endpoint)
        fatal("valid path: " + endpoint.error());
    auto update = update_settings_for(config::updater_key(shell.context().updater.pubkey), std::move(*endpoint),
        shell.context().version_text, running_program_path());
    if (!update)
        std::fprintf(stderr, "no update task: %s\n", update.error().message.c_str());
    else if (*update)
        spawn_task(executor, "update", update_task(startup.api_client->http_client(), std::move(**update),
            events, steady_update_sleep()));
    return {};
}

// A later launch asked for the application: the buddy list comes forward. The later launch's
// arguments and working directory are not looked at.
void on_second_instance(Running& running)
{
    if (running.desktop)
        show_buddy_list(*running.desktop);
}

} // namespace

std::vector<std::string> const& native_event_names()
{
    static std::vector<std::string> const names = [] {
        std::vector<std::string> list;
        for (auto const& registration : native_event_registrations())
            list.push_back(registration.name);
        return list;
    }();
    return names;
}

std::string check_event_registrations(std::vector<std::string> const& names)
{
    std::set<std::string> seen;
    for (auto const& name : names) {
        if (!seen.insert(name).second)
            return "Another event with name " + name + " is already registered!";
    }
    return {};
}

void run()
{
    keep_tls_through_exit();
    // A program that cannot start says why on the terminal, in words of its own, and nothing else
    // there when it starts well.
    begin_start_messages();
    // A copy started by a restart lets the one before it end first; then the program is remembered
    // as it is now, before an update can replace it.
    wait_for_previous_copy();
    static Relauncher const relauncher;

    // The event names; a name registered twice is a broken build.
    if (auto problem = check_event_registrations(native_event_names()); !problem.empty())
        fatal(problem);

    auto base_url = config::parse_service_origin(config::service_origin());
    if (!base_url)
        fatal("valid production origin: " + base_url.error());

    // The session token's entry in secure storage; a refused entry reads nothing and fails every write.
    auto session_entry = make_keychain_entry(keychain_services::session, *base_url);
    auto parsed_url = boost::urls::parse_absolute_uri(*base_url);
    if (!parsed_url)
        fatal("valid production origin: " + parsed_url.error().message());
    auto api_client = new_api_client(boost::urls::url(*parsed_url), std::move(session_entry));

    Startup startup { *base_url, std::move(api_client), build_context_on_thread() };

    // Without a data folder nothing of the setup can be kept, so it fails as the setup does.
    auto data_folder = app_data_folder(startup.context.identifier);
    if (!data_folder)
        fatal(setup_failed + data_folder.error());

    // What the windows and the web engine cannot do without, said before Qt would abort over it.
    if (auto problem = start_problem())
        fatal(*problem);

    // The schemes and the engine's switches must be known to the web engine before the application object exists.
    register_url_schemes({ QByteArray(media_scheme) });
    add_web_engine_switches();
    static int argc = 1;
    static char name[] = "vorn-messenger";
    static char* argv[] = { name, nullptr };
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    auto application = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(startup.context.package_name));
    QApplication::setApplicationVersion(QString::fromStdString(startup.context.version_text));
    QGuiApplication::setDesktopFileName(QString::fromStdString(startup.context.identifier));
    choose_window_drawing();

    // A later launch hands over to the copy that runs and ends here; it starts no second event loop.
    // What the setup builds is never destroyed by the process's exit (see `shut_down`).
    static Running& running = *new Running;
    auto [outcome, single_instance] = SingleInstance::claim(QString::fromStdString(data_folder->string()),
        [](QStringList, QString) { on_second_instance(running); });
    if (outcome == SingleInstance::Outcome::handed_over)
        std::exit(0);
    if (outcome == SingleInstance::Outcome::failed)
        fatal("error while building Vorn Messenger: cannot reach or become the running copy");

    auto shell = std::make_unique<Shell>(startup.context, *data_folder);
    QObject::connect(application.get(), &QCoreApplication::aboutToQuit, shell.get(), [&shell] { shell->flush_window_state(); });
    install_desktop(*shell, running);

    for (auto const& definition : shell->context().windows)
        shell->create_window(definition);

    QTimer::singleShot(0, shell.get(), [&shell, &startup] {
        end_start_messages();
        if (auto done = setup(*shell, startup, running); !done)
            fatal(setup_failed + done.error());
    });

    int code = application->exec();
    shell->flush_window_state();
    shut_down(running);
    if (code == limits::restart_code) {
        // The new copy must find no running copy to hand over to; it waits for this process to end.
        single_instance.reset();
        if (!relauncher.start_again())
            std::fprintf(stderr, "the application could not be started again\n");
        std::exit(0);
    }
    std::exit(code);
}
