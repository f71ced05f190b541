#pragma once
// Kept local copies waiting for delivery, in their own SQLite database
// ("delivery.sqlite"): one row per kept folder from the moment its upload is
// verified until the pilot confirms that the client has the media, which
// moves the folder to the trash after checking that it holds nothing but
// what the system put there.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "destinations/RetainedCopy.hpp"
#include "foundation/SQLiteDB.hpp"

namespace ferrow {

// One row of the store.
struct PendingDelivery {
    std::int64_t id = 0;
    std::string card;
    std::string date;
    std::string title;
    std::string path;  // the kept copy's folder
    std::string area;  // the folder under which it lies
    std::int64_t bytes = 0;
    int files = 0;
    std::string destinationID;
    std::string destinationLabel;
    std::string verifiedAt;                  // as the caller passed it
    std::optional<std::string> deliveredAt;  // UTC, "…Z"; none while pending

    bool operator==(const PendingDelivery&) const = default;
};

class DeliveryPending {
public:
    // Moves a folder to the trash; none on success, else the failure's
    // description.
    using TrashFunction = std::function<std::optional<std::string>(const std::filesystem::path&)>;
    // The desktop trash of the folder's volume.
    static TrashFunction systemTrash();

    struct Opened {
        std::shared_ptr<DeliveryPending> db;
        std::optional<std::string> backup;  // where a damaged file was moved
    };
    // Opens (creating the file and its folder) and migrates the database; a
    // damaged file is set aside and started afresh, and where it went is
    // told, for the caller to say. Throws SQLiteError (or a filesystem error
    // when the folder cannot be made).
    static Opened open(const std::string& path,
                       std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
    // The same store in memory only.
    static std::shared_ptr<DeliveryPending> inMemory();
    // Wraps an open database and migrates it; throws SQLiteError.
    explicit DeliveryPending(std::shared_ptr<SQLiteDB> db);

    // Records (or records again, making it pending once more) a kept copy
    // with its file count (the copy's own count of the card's files, else
    // every file of the folder) and size; returns the row id. Throws
    // SQLiteError.
    std::int64_t record(const RetainedCopy& copy, const std::string& verifiedAt);
    // The rows not yet delivered, newest verification first; empty on error.
    std::vector<PendingDelivery> pending();
    // Marks a row delivered at the given time; errors are dropped.
    void markDelivered(std::int64_t id, const std::string& at);

    // Why the row's folder may not be removed, or none when it may.
    static std::optional<std::string> removalRefusal(const PendingDelivery& row,
                                                     const std::vector<std::filesystem::path>& cacheAreas);
    // The pilot confirmed delivery: the folder goes to the trash and the row
    // is marked delivered (also when the folder was already gone). Returns
    // the sentence to show when that did not happen.
    std::optional<std::string> confirmDelivered(const PendingDelivery& row,
                                                const std::vector<std::filesystem::path>& cacheAreas,
                                                const TrashFunction& trash = systemTrash());

    // Start-up migration: each pending folder lying directly in its area
    // (and holding its kept-copy marker) moves into area/<folderName>/.
    // Rows whose area already is such a folder are left alone. Returns the
    // number moved.
    int moveIntoUploadCache(const std::string& folderName);

    const std::shared_ptr<SQLiteDB>& db() const { return db_; }

private:
    std::shared_ptr<SQLiteDB> db_;
};

}  // namespace ferrow
