#pragma once

#include <QObject>

#include <utility>

namespace molvik {

// Base of the observable models. A model calls set() for each stored field:
// willChange() goes out just before the value changes, changed() just after,
// so a view can observe one signal per model and re-read what it shows.
class Observable : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void willChange();
    void changed();

protected:
    // Assigns and announces when the value differs. Returns whether it did.
    template <typename T, typename U>
    bool set(T& field, U&& value)
    {
        if (field == value)
            return false;
        Q_EMIT willChange();
        field = std::forward<U>(value);
        Q_EMIT changed();
        return true;
    }

    // For fields with a change action: the action runs after every
    // assignment, changed or not, as a property observer would.
    template <typename T, typename U, typename Action>
    bool set(T& field, U&& value, Action&& afterAssign)
    {
        const bool did = set(field, std::forward<U>(value));
        afterAssign();
        return did;
    }

    // For changes that are not a single assignment (a list edited in place).
    template <typename Mutate>
    void mutate(Mutate&& fn)
    {
        Q_EMIT willChange();
        fn();
        Q_EMIT changed();
    }
};

// Keeps a view's re-reading of its models from nesting: a change made while
// it re-reads (its own writes, a dialog closing) is read once more
// afterwards.
class Rereading {
public:
    template <typename Read> void run(Read read)
    {
        if (m_reading) {
            m_again = true;
            return;
        }
        m_reading = true;
        do {
            m_again = false;
            read();
        } while (m_again);
        m_reading = false;
    }

private:
    bool m_reading = false;
    bool m_again = false;
};

} // namespace molvik
