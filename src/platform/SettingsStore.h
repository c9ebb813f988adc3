#pragma once

// The per-user settings store: text values addressed by section and key, under the application
// name "Tarnwick". The options are read from it once at start-up and written once at shut-down.

#include "support/FileIo.h"

#include <map>
#include <memory>
#include <string>
#include <utility>

class QSettings;

namespace tarnwick {

class SettingsStore
{
public:
    virtual ~SettingsStore() = default;
    // The stored text, or defaultValue when the key is absent.
    virtual std::string Get(
        const std::string& section, const std::string& key, const std::string& defaultValue) const = 0;
    virtual void Save(const std::string& section, const std::string& key, const std::string& value) = 0;
    // Makes what was saved durable; the failure and its reason when it could not be written.
    virtual FileResult Flush() { return FileResult::Success(); }
    // Whether the store holds no value at all yet: the user's first start of the program.
    virtual bool HoldsNothing() const { return false; }
    // As Flush, with the reason as text ("" on success); false when it could not be written.
    bool Sync(std::string& error)
    {
        FileResult result = Flush();
        error = std::move(result.Reason);
        return result.Ok();
    }
};

// The store as an INI file. Values are kept exactly: blanks at either end, quotes, ";", ",", "=",
// "@", backslashes, line breaks and any valid UTF-8 text come back as they were saved.
class IniSettingsStore final : public SettingsStore
{
public:
    // The user's store: Tarnwick.ini directly in the user's configuration folder
    // ($XDG_CONFIG_HOME, normally ~/.config).
    IniSettingsStore();
    // A store in the given file (tests, or another location).
    explicit IniSettingsStore(const std::string& filePath);
    // Writes what was saved to the file.
    ~IniSettingsStore() override;
    IniSettingsStore(const IniSettingsStore&) = delete;
    IniSettingsStore& operator=(const IniSettingsStore&) = delete;

    std::string Get(const std::string& section, const std::string& key, const std::string& defaultValue) const override;
    void Save(const std::string& section, const std::string& key, const std::string& value) override;

    // Writes what was saved to the file now. QSettings tells a failure only as "access error"; the
    // reason says what stands in the way when it can be found (a folder that is missing, is a file
    // or cannot be written, a file that cannot be written).
    FileResult Flush() override;
    // As Flush; false when the file could not be written.
    bool Sync();
    using SettingsStore::Sync;
    // The full path of the file.
    std::string FileName() const;
    // No file yet, or one without a value.
    bool HoldsNothing() const override;

private:
    std::unique_ptr<QSettings> m_settings;
};

} // namespace tarnwick
