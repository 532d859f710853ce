// Keeps the application library non-empty while modules are being added.
namespace lodka { void app_stub() {} }
