// What notification handling needs of the billing-server link, as seen from the main window: the
// acknowledgement of a payment notification and the store of message ids already announced.
#pragma once

#include <string>

namespace tavro {

// Queues the acknowledgement of a notification (a MsgNotify frame carrying its id).
class TMsgIdSender {
 public:
  virtual ~TMsgIdSender() = default;
  virtual void SendMsgId(const std::string& aMsgId) = 0;
};

// Remembers the ids of payments already announced, across restarts.
class TMsgIdChecker {
 public:
  virtual ~TMsgIdChecker() = default;
  // True when the id is recorded (a repeat); otherwise records it with the notification text and
  // returns false. Throws when the store cannot answer.
  virtual bool CheckMsgId(const std::string& aMsgid, const std::string& aMsg) = 0;
  // Removes a recorded id, so the payment counts as new at its next delivery. Throws when the
  // store cannot answer.
  virtual void ForgetMsgId(const std::string& aMsgid) = 0;
};

}  // namespace tavro
