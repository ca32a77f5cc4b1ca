/*
 * Turns a key code and modifier mask into one system-wide shortcut and emits fired() for it.
 * registerKey first drops the old registration, looks up the keysym, then either grabs the key on
 * the X root window or hands over to the desktop portal. On X11 a socket notifier wakes
 * readEvents, which compares each key press with the stored keycode and modifiers. The portal
 * answers later, so a zero from registerKey is provisional there and settledStatus gives the
 * outcome. Both backends are created on first use and kept for later registrations.
 */
#include "host/services/global_hot_key.h"

#include "host/services/portal_shortcut.h"

#include <QGuiApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QtDebug>

#include <array>
#include <cstdlib>
#include <vector>
#include <xcb/xcb.h>

#include <QCoro/QCoroSignal>

namespace orv::host {
namespace {

struct KeyEntry {
    // Zero is a real code here (the A key), so it can't serve as a "no key" marker.
    uint32_t keyCode;
    // Letters are stored as their lower-case keysyms; Shift is carried by the modifier mask, not
    // by the keysym.
    uint32_t keysym;
};

// Carbon virtual key codes (ANSI layout) and the X keysyms of the same keys.
constexpr std::array<KeyEntry, 74> kKeys{{
    {0, 'a'},     {1, 's'},     {2, 'd'},     {3, 'f'},     {4, 'h'},     {5, 'g'},
    {6, 'z'},     {7, 'x'},     {8, 'c'},     {9, 'v'},     {11, 'b'},    {12, 'q'},
    {13, 'w'},    {14, 'e'},    {15, 'r'},    {16, 'y'},    {17, 't'},    {18, '1'},
    {19, '2'},    {20, '3'},    {21, '4'},    {22, '6'},    {23, '5'},    {24, '='},
    {25, '9'},    {26, '7'},    {27, '-'},    {28, '8'},    {29, '0'},    {30, ']'},
    {31, 'o'},    {32, 'u'},    {33, '['},    {34, 'i'},    {35, 'p'},    {36, 0xff0d},
    {37, 'l'},    {38, 'j'},    {39, '\''},   {40, 'k'},    {41, ';'},    {42, '\\'},
    {43, ','},    {44, '/'},    {45, 'n'},    {46, 'm'},    {47, '.'},    {48, 0xff09},
    {49, ' '},    {50, '`'},    {51, 0xff08}, {53, 0xff1b}, {96, 0xffc2}, {97, 0xffc3},
    {98, 0xffc4}, {99, 0xffc0}, {100, 0xffc5}, {101, 0xffc6}, {103, 0xffc8}, {109, 0xffc7},
    {111, 0xffc9}, {115, 0xff50}, {116, 0xff55}, {117, 0xffff}, {118, 0xffc1}, {119, 0xff57},
    {120, 0xffbf}, {121, 0xff56}, {122, 0xffbe}, {123, 0xff51}, {124, 0xff53}, {125, 0xff54},
    {126, 0xff52}, {114, 0xff6a},
}};

constexpr uint32_t kCommand = 256, kShift = 512, kOption = 2048, kControl = 4096;

// Lock states the user may have on; the grab must fire whatever they are.
constexpr std::array<uint16_t, 4> kIgnoredLocks{
    0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

bool onWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

}  // namespace

// The X connection and the state of the current grab. It outlives single registrations, so
// changing the combination reuses the connection.
struct GlobalHotKey::X11 {
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = 0;
    std::unique_ptr<QSocketNotifier> notifier;
    xcb_keycode_t keycode = 0;
    // The mask without lock bits; ungrab and readEvents both rely on that.
    uint16_t modifiers = 0;
    bool grabbed = false;

    ~X11()
    {
        // The notifier watches the connection's file descriptor, which xcb_disconnect closes, so
        // it has to go first.
        notifier.reset();
        if (conn)
            xcb_disconnect(conn);
    }

    // Searches the server's current keyboard mapping and returns the first keycode that carries
    // the keysym in any column, or nullopt if none does or the request fails.
    std::optional<xcb_keycode_t> keycodeFor(uint32_t keysym)
    {
        const xcb_setup_t* setup = xcb_get_setup(conn);
        const int first = setup->min_keycode;
        // Both ends are inclusive: keycodes 8 to 255 give 248 entries.
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
            conn, xcb_get_keyboard_mapping(conn, setup->min_keycode, uint8_t(count)), nullptr);
        if (!reply)
            return std::nullopt;
        std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> guard(reply, &std::free);
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
        const int perCode = reply->keysyms_per_keycode;
        // The reply is a flat table with perCode keysyms for each keycode. With first = 8 and
        // perCode = 7, the keysyms of keycode 10 (i = 2) start at index 14.
        for (int i = 0; i < count; ++i)
            for (int j = 0; j < perCode; ++j)
                if (syms[i * perCode + j] == keysym)
                    return xcb_keycode_t(first + i);
        return std::nullopt;
    }

    // Releases all lock variants using the stored keycode and modifiers, so it must run before
    // registerKey overwrites those fields.
    void ungrab()
    {
        if (!grabbed)
            return;
        for (uint16_t lock : kIgnoredLocks)
            xcb_ungrab_key(conn, keycode, root, uint16_t(modifiers | lock));
        // xcb only queues requests; without the flush the server could keep the grab until
        // something else is sent.
        xcb_flush(conn);
        grabbed = false;
    }
};

GlobalHotKey::GlobalHotKey(QObject* parent) : QObject(parent) {}

GlobalHotKey::~GlobalHotKey()
{
    unregisterKey();
}

std::optional<uint32_t> GlobalHotKey::keysymFor(uint32_t keyCode)
{
    for (const KeyEntry& e : kKeys)
        if (e.keyCode == keyCode)
            return e.keysym;
    return std::nullopt;
}

// Shift and control share one X modifier, so combinations differing only in those two become the
// same grab. Command with shift, 256 + 512 = 768, gives 4 | 1 = 5.
uint16_t GlobalHotKey::x11ModifiersFor(uint32_t modifiers)
{
    uint16_t mask = 0;
    if (modifiers & kCommand)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & kOption)
        mask |= XCB_MOD_MASK_1;
    if (modifiers & (kShift | kControl))
        mask |= XCB_MOD_MASK_SHIFT;
    return mask;
}

QCoro::Task<int> GlobalHotKey::settledStatus(std::chrono::milliseconds limit)
{
    if (!portal_ || !portal_->binding())
        co_return 0;
    // The portal object may be destroyed while the coroutine is suspended; after the wait no
    // member is touched.
    QPointer<PortalShortcut> portal = portal_;
    const std::optional<bool> bound = co_await qCoro(portal.data(), &PortalShortcut::settled, limit);
    // An empty result means the limit ran out, which counts as success just as a true answer does.
    if (!bound || *bound)
        co_return 0;
    co_return kRefused;
}

bool GlobalHotKey::isRegistered() const
{
    return (x11_ && x11_->grabbed) || (portal_ && portal_->bound());
}

int GlobalHotKey::registerWithPortal(uint32_t keysym, uint32_t modifiers)
{
    // Created once, so the signal connections below are not doubled by later registrations.
    if (!portal_) {
        portal_ = new PortalShortcut(QDBusConnection::sessionBus(), this);
        connect(portal_, &PortalShortcut::activated, this, [this] { QTimer::singleShot(0, this, &GlobalHotKey::fired); });
        connect(portal_, &PortalShortcut::failed, this, [this](const QString& reason) {
            lastError_ = reason;
            qWarning().noquote() << "[MeetingNative] global hot key:" << reason;
        });
    }
    if (!portal_->available()) {
        lastError_ = QStringLiteral(
            "global hot keys are unavailable: no X11 display, and the desktop portal offers no GlobalShortcuts");
        return kUnavailable;
    }
    if (!portal_->bind(PortalShortcut::triggerText(keysym, modifiers), QStringLiteral("회의 카드 열기/닫기"))) {
        lastError_ = QStringLiteral("the desktop portal could not be reached");
        return kUnavailable;
    }
    // The request is under way, not yet granted; a refusal arrives through the failed signal.
    return 0;
}

int GlobalHotKey::registerKey(uint32_t keyCode, uint32_t modifiers)
{
    unregisterKey();
    lastError_.clear();
    const std::optional<uint32_t> keysym = keysymFor(keyCode);
    if (!keysym) {
        lastError_ = QStringLiteral("no key for key code %1").arg(keyCode);
        return kUnknownKey;
    }
    // Wayland is tested first because DISPLAY is often set there too, for XWayland, where a root
    // grab would miss keys typed into native Wayland windows.
    if (onWayland() || qEnvironmentVariableIsEmpty("DISPLAY"))
        return registerWithPortal(*keysym, modifiers);
    if (!x11_) {
        // Held locally until set up completely: an early return disconnects it and leaves x11_
        // empty, so the next call tries again.
        auto x = std::make_unique<X11>();
        int screenIndex = 0;
        x->conn = xcb_connect(nullptr, &screenIndex);
        if (!x->conn || xcb_connection_has_error(x->conn)) {
            lastError_ = QStringLiteral("cannot connect to the X11 display");
            return kUnavailable;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(x->conn));
        // xcb_connect reports the default screen as an index, and the roots can only be walked one
        // by one.
        for (int i = 0; i < screenIndex && it.rem; ++i)
            xcb_screen_next(&it);
        if (!it.rem) {
            lastError_ = QStringLiteral("the X11 display has no screen");
            return kUnavailable;
        }
        x->root = it.data->root;
        x->notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(x->conn),
                                                        QSocketNotifier::Read);
        connect(x->notifier.get(), &QSocketNotifier::activated, this, &GlobalHotKey::readEvents);
        x11_ = std::move(x);
    }
    const std::optional<xcb_keycode_t> code = x11_->keycodeFor(*keysym);
    if (!code) {
        lastError_ = QStringLiteral("the keyboard has no key for key code %1").arg(keyCode);
        return kUnknownKey;
    }
    x11_->keycode = *code;
    x11_->modifiers = x11ModifiersFor(modifiers);

    std::vector<xcb_void_cookie_t> cookies;
    // X matches modifiers exactly, so each lock state needs its own grab. For mask 5 these are 5,
    // 7, 21 and 23.
    for (uint16_t lock : kIgnoredLocks)
        cookies.push_back(xcb_grab_key_checked(x11_->conn, 1, x11_->root, uint16_t(x11_->modifiers | lock),
                                               *code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    int status = 0;
    // Every cookie is checked even after a failure, so each error gets freed; the first one
    // decides the status. An access error means another client has the key, and other errors
    // return their negated code.
    for (xcb_void_cookie_t c : cookies) {
        if (xcb_generic_error_t* err = xcb_request_check(x11_->conn, c)) {
            if (status == 0)
                status = err->error_code == XCB_ACCESS ? kAlreadyTaken : -int(err->error_code);
            std::free(err);
        }
    }
    // Set even when some grabs failed, because ungrab does nothing while this is false. Ungrabbing
    // a variant that was never obtained is harmless in X.
    x11_->grabbed = true;
    if (status != 0) {
        // Leave nothing half-grabbed behind.
        x11_->ungrab();
        lastError_ = status == kAlreadyTaken ? QStringLiteral("another program holds this combination")
                                             : QStringLiteral("the X server refused the key grab");
        return status;
    }
    return 0;
}

void GlobalHotKey::unregisterKey()
{
    if (x11_)
        x11_->ungrab();
    if (portal_)
        portal_->release();
}

void GlobalHotKey::readEvents()
{
    if (!x11_)
        return;
    if (xcb_connection_has_error(x11_->conn)) {
        // The display went away: the grab is gone with it.
        x11_->notifier->setEnabled(false);
        x11_->grabbed = false;
        return;
    }
    constexpr uint16_t kLocks = XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2;
    // Drains the whole queue, since one notifier activation can stand for several events.
    while (xcb_generic_event_t* ev = xcb_poll_for_event(x11_->conn)) {
        // The top bit only marks events sent by another client.
        const uint8_t type = ev->response_type & 0x7f;
        if (type == XCB_KEY_PRESS && x11_->grabbed) {
            auto* press = reinterpret_cast<xcb_key_press_event_t*>(ev);
            // Drops the lock bits and the mouse button bits above 0xff before comparing.
            // Ctrl+Shift with Num Lock on arrives as 21, and 21 without 16 is 5.
            if (press->detail == x11_->keycode && (press->state & ~kLocks & 0xff) == x11_->modifiers)
                QTimer::singleShot(0, this, &GlobalHotKey::fired);
        }
        std::free(ev);
    }
}

}  // namespace orv::host
