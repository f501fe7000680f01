#pragma once

namespace orvanta {

/// Tells the service manager that started this program that it is ready to serve (systemd's
/// readiness notification). Without a service manager that listens it does nothing; a failed
/// notification is left to the manager, which then reports the start as failed.
void notifyServiceReady() noexcept;

} // namespace orvanta
