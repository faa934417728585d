/*
 * Stands in for the file manager without opening a window. Each request is appended to a list or
 * counted, then answered from a field the test sets beforehand; folders and shares have separate
 * lists and answers.
 */
#pragma once

#include "platform/FileManager.h"

#include <vector>

namespace molvik::test {

// Records what it is asked to show and open; opening answers `answer`.
class FakeFileManager final : public FileManager {
public:
    void showItems(const QList<QUrl>& items) override { shown.push_back(items); }
    QCoro::Task<Opened> openFolder(QUrl folder) override
    {
        opened.push_back(folder);
        co_return answer;
    }
    QCoro::Task<Opened> openShare(QUrl share) override
    {
        shares.push_back(share);
        co_return shareAnswer;
    }
    // Counted even when overview is false and the answer is a refusal.
    bool openStorageOverview() override
    {
        ++overviews;
        return overview;
    }
    void openLink(const QUrl& url) override { links.push_back(url); }

    std::vector<QList<QUrl>> shown;
    std::vector<QUrl> opened;
    std::vector<QUrl> links;
    std::vector<QUrl> shares;
    Opened shareAnswer;
    Opened answer;
    int overviews = 0;
    bool overview = true;
};

} // namespace molvik::test
