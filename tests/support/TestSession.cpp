/*
 * Opens a card session from the struct's fields; the stamp "20240305-185209" gives the date
 * "20240305".
 */
#include "support/TestSession.hpp"

namespace ferrow::test {

std::shared_ptr<CardSession> TestSession::open() const {
    auto session = CardSession::create(mount, role, stamp.substr(0, 8), stamp, logDir, settings, cardName, now);
    if (post) session->setPost(post);
    return session;
}

}  // namespace ferrow::test
