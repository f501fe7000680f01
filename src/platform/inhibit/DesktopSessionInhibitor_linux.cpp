#include "DesktopSessionInhibitor_linux.h"

#include "SleepLockTerms.h"

#include <exception>

namespace orvanta {

namespace {

int appendSessionManagerInhibit(sd_bus_message* call, const char* why, std::uint32_t flags) {
    // No window to name: the top-level window id is 0.
    return sd_bus_message_append(call, "susu", sleepLockTerms::who, 0u, why, flags);
}

int appendApplicationInhibit(sd_bus_message* call, const char* why, std::uint32_t) {
    return sd_bus_message_append(call, "ss", sleepLockTerms::who, why);
}

const CookieService sessionManagerService{"org.gnome.SessionManager", "/org/gnome/SessionManager",
                                          "org.gnome.SessionManager", "Uninhibit",
                                          "the desktop session",      &appendSessionManagerInhibit};
const CookieService powerManagementService{"org.freedesktop.PowerManagement",
                                           "/org/freedesktop/PowerManagement/Inhibit",
                                           "org.freedesktop.PowerManagement.Inhibit",
                                           "UnInhibit",
                                           "the desktop session",
                                           &appendApplicationInhibit};
const CookieService screenSaverService{"org.freedesktop.ScreenSaver",
                                       "/org/freedesktop/ScreenSaver",
                                       "org.freedesktop.ScreenSaver",
                                       "UnInhibit",
                                       "the screen saver",
                                       &appendApplicationInhibit};

// Power managers known to keep the machine awake while org.freedesktop.PowerManagement's
// inhibitor is held, each known by a name of its own beside it (the desktop tier proves both):
// KDE Plasma's powerdevil, which honours logind's block locks too, and Xfce's, which passes
// over the user's own. They are only followed, never asked for anything.
const CookieService plasmaPowerManager{
    "org.kde.Solid.PowerManagement", "/org/kde/Solid/PowerManagement",
    "org.kde.Solid.PowerManagement", "",
    "KDE Plasma's power manager",    nullptr};
const CookieService xfcePowerManager{"org.xfce.PowerManager",  "/org/xfce/PowerManager",
                                     "org.xfce.Power.Manager", "",
                                     "Xfce's power manager",   nullptr};

using Presence = CookieInhibitor::Presence;

} // namespace

DesktopSessionInhibitor::DesktopSessionInhibitor(asio::io_context& context,
                                                 std::function<void()> changed,
                                                 InhibitorTiming timing)
    : context_(context), changed_(std::move(changed)), timing_(timing) {}

DesktopSessionInhibitor::~DesktopSessionInhibitor() {
    // Closing the connection gives every cookie back: the services drop a gone client's.
    bus_.reset();
}

void DesktopSessionInhibitor::start() {
    if (sessionManager_) {
        return;
    }
    auto onChange = [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->followPresence();
            self->reconcile(false);
            if (self->changed_) {
                self->changed_();
            }
        }
    };
    sessionManager_ =
        std::make_shared<CookieInhibitor>(context_, sessionManagerService, onChange, timing_);
    powerManagement_ =
        std::make_shared<CookieInhibitor>(context_, powerManagementService, onChange, timing_);
    screenSaver_ =
        std::make_shared<CookieInhibitor>(context_, screenSaverService, onChange, timing_);
    for (const CookieService* known : {&plasmaPowerManager, &xfcePowerManager}) {
        knownPowerManagers_.push_back(
            std::make_shared<CookieInhibitor>(context_, *known, onChange, timing_));
    }
}

void DesktopSessionInhibitor::want(const std::optional<KeepAwake>& wanted) {
    start();
    wanted_ = wanted;
    // A session bus may appear after the app started (a login, say): tried while wanted.
    if (wanted_ && !bus_) {
        connect();
    }
    reconcile(true);
}

void DesktopSessionInhibitor::connect() {
    try {
        auto weak = weak_from_this();
        bus_ = std::make_unique<BusConnection>(context_, BusConnection::Which::session,
                                               timing_.callLimit, [weak] {
                                                   if (auto self = weak.lock()) {
                                                       self->connectionEnded();
                                                   }
                                               });
    } catch (const std::exception&) {
        return;
    }
    // Asked in this order, so that the session manager's presence is known before the
    // others': it decides whether they are needed. Which power manager serves is known before
    // its inhibitor answers.
    for (const auto& known : knownPowerManagers_) {
        known->attach(bus_.get());
    }
    sessionManager_->attach(bus_.get());
    powerManagement_->attach(bus_.get());
    screenSaver_->attach(bus_.get());
}

void DesktopSessionInhibitor::connectionEnded() {
    for (const auto& known : knownPowerManagers_) {
        known->attach(nullptr);
    }
    sessionManager_->attach(nullptr);
    powerManagement_->attach(nullptr);
    screenSaver_->attach(nullptr);
    bus_.reset();
    if (wanted_) {
        connect();
    }
}

void DesktopSessionInhibitor::reconcile(bool askAgain) {
    if (!sessionManager_) {
        return;
    }
    std::optional<CookieRequest> suspend;
    std::optional<CookieRequest> display;
    if (wanted_) {
        suspend =
            CookieRequest{wanted_->why, suspendFlag | (wanted_->keepDisplayOn ? idleFlag : 0)};
        display = CookieRequest{wanted_->why, 0};
    }
    // The session manager is the one a GNOME power manager honours; the others stand in where
    // it is absent or refuses, and one that is held is kept until the session manager holds.
    const bool managerServes =
        sessionManager_->presence() == Presence::present && !sessionManager_->failed();
    const auto managerHeld = sessionManager_->heldRequest();
    sessionManager_->want(suspend, askAgain);
    const bool powerNeeded = !managerHeld && (!managerServes || powerManagement_->held());
    powerManagement_->want(powerNeeded ? suspend : std::nullopt, askAgain);
    const bool idleHeldByManager = managerHeld && (managerHeld->flags & idleFlag) != 0;
    const bool screenNeeded = wanted_ && wanted_->keepDisplayOn && !idleHeldByManager &&
                              (!managerServes || screenSaver_->held());
    screenSaver_->want(screenNeeded ? display : std::nullopt, askAgain);
}

void DesktopSessionInhibitor::followPresence() {
    const bool present = sessionManager_->presence() == Presence::present ||
                         powerManagement_->presence() == Presence::present;
    // A desktop that leaves the bus may leave its power manager behind, which would then
    // suspend the idle machine with nobody to ask: gone counts as missing until it is back.
    if (present) {
        gone_ = false;
    } else if (desktopPresent_) {
        gone_ = true;
    }
    desktopPresent_ = present;
}

bool DesktopSessionInhibitor::offered() const {
    if (gone_) {
        return true;
    }
    if (!bus_ || !sessionManager_) {
        return false;
    }
    return sessionManager_->presence() != Presence::absent ||
           powerManagement_->presence() != Presence::absent;
}

bool DesktopSessionInhibitor::knownPowerManager() const {
    for (const auto& known : knownPowerManagers_) {
        if (known->presence() == Presence::present) {
            return true;
        }
    }
    return false;
}

bool DesktopSessionInhibitor::held() const {
    return sessionManager_ &&
           (sessionManager_->held() || (powerManagement_->held() && knownPowerManager()));
}

bool DesktopSessionInhibitor::settled() const {
    if (!bus_ || !sessionManager_) {
        return true;
    }
    // Until it is known which power manager is there, whether its inhibitor counts is not.
    for (const auto& known : knownPowerManagers_) {
        if (!known->settled()) {
            return false;
        }
    }
    return sessionManager_->settled() && powerManagement_->settled() && screenSaver_->settled();
}

std::string DesktopSessionInhibitor::problem() const {
    if (!offered() || held()) {
        return "";
    }
    if (gone_) {
        return "the desktop session went away; it is asked again when it is back";
    }
    if (sessionManager_->presence() == Presence::present) {
        return sessionManager_->problem();
    }
    if (powerManagement_->held()) {
        return "the desktop session was asked to stay awake, but its power manager is not one "
               "known to honour that";
    }
    if (powerManagement_->presence() == Presence::present) {
        return powerManagement_->problem();
    }
    return "the desktop session has not answered yet";
}

} // namespace orvanta
