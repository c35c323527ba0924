/*
 * Keeps the hook slots in one function-local object, built on first use, and counts the message
 * pump's running turns.
 */
#include "platform/db/DBHooks.h"

namespace {
struct HookSlots {
    std::shared_ptr<IDataLayerScreen> screen;
    std::shared_ptr<IDataLayerApplication> application;
    TDBErrorReporter reporter;
    HookSlots() { Fill(); }
    void Fill()
    {
        // One object serves both slots, so both share its lifetime.
        auto defaults = std::make_shared<TDefaultDataLayerHooks>();
        screen = defaults;
        application = defaults;
    }
};

HookSlots& TheHookSlots()
{
    static HookSlots hookSlots;
    return hookSlots;
}
}  // namespace

std::shared_ptr<IDataLayerScreen>& DBScreen()
{
    return TheHookSlots().screen;
}

std::shared_ptr<IDataLayerApplication>& DBApplication()
{
    return TheHookSlots().application;
}

void ResetDataLayerHooks()
{
    // The error reporter is left as it was.
    TheHookSlots().Fill();
}

namespace {
int g_pumpDepth = 0;
}

void ProcessMessagesWhileOpening()
{
    const std::shared_ptr<IDataLayerApplication> app = DBApplication();  // kept while it runs
    if (!app)
        return;
    // The destructor lowers the count even when ProcessMessages throws; otherwise the record sets
    // would stay refused. A counter, not a flag, lets turns nest.
    struct Depth {
        Depth() { ++g_pumpDepth; }
        ~Depth() { --g_pumpDepth; }
    } depth;
    app->ProcessMessages();
}

bool MessagePumpRunning()
{
    return g_pumpDepth > 0;
}

void SetDBErrorReporter(TDBErrorReporter reporter)
{
    TheHookSlots().reporter = std::move(reporter);
}

void ReportDBError(const std::exception& e) noexcept
{
    try {
        if (TheHookSlots().reporter)
            TheHookSlots().reporter(e);
    } catch (...) {
        // The display itself failed; there is nobody left to tell.
    }
}
