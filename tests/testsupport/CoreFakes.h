#pragma once

// Stand-ins without windows, files or a real clock for the interfaces of the core: options,
// the status display, the clock, the settings store, the loader's window events and the link list.

#include "catalogue/Catalogue.h"
#include "catalogue/CatalogueFile.h"
#include "platform/SettingsStore.h"
#include "settings/Options.h"
#include "support/Clock.h"
#include "support/DiskSpace.h"
#include "support/StatusDisplay.h"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::test {

// The options in memory, each at its default until set.
using MemoryOptions = OptionValues;

// A display that shows nothing (start-up steps run without windows in tests and benchmarks).
class NullStatusDisplay final : public StatusDisplay
{
public:
    void StatusWindow(const std::string&, const std::string&, const std::string&, bool) override { }
    void UnloadStatusWindow() override { }
    void SetReceivingText(const std::string&) override { }
    void SetProgress(const std::string&) override { }
    void ShowTransfer(const std::string&, const std::string&) override { }
    void ShowReceived(std::int64_t, std::int64_t) override { }
};

// A disk whose free space the test sets: plenty for the first FilesBeforeFull questions, then Low.
class FakeDiskSpace final : public DiskSpace
{
public:
    std::int64_t FreeBytes(const std::string&) const override
    {
        ++Questions;
        if (Free)
            return Free();
        return FilesBeforeFull < 0 || Questions <= FilesBeforeFull ? std::int64_t{1} << 40 : Low;
    }
    std::function<std::int64_t()> Free; // when set, the answer
    int FilesBeforeFull = -1; // -1: never full
    std::int64_t Low = 50LL << 20;
    mutable int Questions = 0;
};

// A clock that shows whatever the test set; it moves only when told to.
class FixedClock final : public Clock
{
public:
    explicit FixedClock(double now = 0.0)
        : m_now(now)
    { }
    double NowAsDayNumber() const override { return m_now; }
    void Set(double now) { m_now = now; }
    void AdvanceSeconds(double seconds) { m_now += seconds / 86400.0; }

private:
    double m_now;
};

// A store in memory.
class MemorySettingsStore final : public SettingsStore
{
public:
    std::string Get(const std::string& section, const std::string& key, const std::string& defaultValue) const override
    {
        const auto found = m_values.find({section, key});
        return found == m_values.end() ? defaultValue : found->second;
    }
    void Save(const std::string& section, const std::string& key, const std::string& value) override
    {
        m_values[{section, key}] = value;
    }

    bool Contains(const std::string& section, const std::string& key) const
    {
        return m_values.contains({section, key});
    }
    std::size_t Size() const { return m_values.size(); }

private:
    std::map<std::pair<std::string, std::string>, std::string> m_values;
};

class NullCatalogueLoadEvents final : public CatalogueLoadEvents
{
public:
    void ResetLinkDetails() override { }
    void ShowCurrentLink() override { }
};

// A list without a window: keeps items, focus and selection in memory.
class MemoryLinkList final : public LinkListView
{
public:
    void ClearItems() override;
    void AddItem(const std::string& title) override;
    void RemoveItem(int position) override;
    void SetItemText(int position, const std::string& title) override;
    int ItemCount() const override { return static_cast<int>(m_items.size()); }
    int CurrentPosition() const override { return m_current; }
    void SetCurrentPosition(int position) override;
    bool IsSelected(int position) const override;
    void SetSelected(int position, bool selected) override;

    const std::vector<std::string>& Items() const { return m_items; }

private:
    std::vector<std::string> m_items;
    std::vector<bool> m_selected;
    int m_current = -1;
};

} // namespace tarnwick::test
