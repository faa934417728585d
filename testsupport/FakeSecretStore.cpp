/*
 * Keeps secrets in a map keyed by service and account, and plays a store that fails or hangs on
 * demand. Each operation counts the call before it looks at its failure flag, so a failed call
 * still counts but leaves the map alone. A held read parks on a one-shot answer until
 * answerHeldReads() settles it.
 */
#include "testsupport/FakeSecretStore.h"

namespace molvik::test {

QCoro::Task<SecretStore::ReadResult> FakeSecretStore::read(SecretItem item)
{
    ++reads;
    // The answer is what the item held when it was asked.
    ReadResult result{Status::NotFound, {}};
    if (failReads)
        result.status = Status::Failed;
    else if (const auto it = m_items.constFind(key(item)); it != m_items.constEnd())
        result = ReadResult{Status::Ok, *it};
    if (holdReads) {
        OneShot<bool> answer;
        m_heldReads.append(answer);
        co_await answer.wait();
    }
    co_return result;
}

QCoro::Task<SecretStore::Status> FakeSecretStore::write(SecretItem item, QByteArray data)
{
    ++writes;
    if (failWrites)
        co_return Status::Failed;
    m_items.insert(key(item), data);
    co_return Status::Ok;
}

QCoro::Task<SecretStore::Status> FakeSecretStore::remove(SecretItem item)
{
    ++removes;
    if (failRemoves)
        co_return Status::Failed;
    co_return m_items.remove(key(item)) > 0 ? Status::Ok : Status::NotFound;
}

void FakeSecretStore::answerHeldReads()
{
    // The list is emptied before any read is released, so a read started by a resumed caller waits
    // for the next call.
    const QList<OneShot<bool>> held = std::exchange(m_heldReads, {});
    for (OneShot<bool> answer : held)
        answer.settle(true);
}

void FakeSecretStore::setPersistent(bool persistent)
{
    if (m_persistent == persistent)
        return;
    m_persistent = persistent;
    Q_EMIT persistenceChanged();
}

std::optional<QByteArray> FakeSecretStore::get(const SecretItem& item) const
{
    const auto it = m_items.constFind(key(item));
    if (it == m_items.constEnd())
        return std::nullopt;
    return *it;
}

} // namespace molvik::test
