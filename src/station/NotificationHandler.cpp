#include "station/NotificationHandler.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "base/Logger.h"
#include "base/Narrow.h"

namespace tavro {
namespace {

const char* const kCrLf = "\r\n";

// An amount as the server wrote it, with its unit; a missing amount stays empty.
std::string AmountText(const std::string& je) {
  return je.empty() ? je : je + "元";
}

void LogError(const std::exception& e, const char* routine) {
  WriteLog(std::string(e.what()) + "=" + routine + "=", ltError);
}

// A payment that can never be announced, however often it is delivered.
class PaymentWithoutDetails : public std::runtime_error {
 public:
  PaymentWithoutDetails() : std::runtime_error("payment notification without \"Msg\"") {}
};

}  // namespace

NotificationHandler::NotificationHandler(NotificationView& view, MainThreadDispatcher& mainThread,
                                         std::unique_ptr<SoundQueue> playSound)
    : view_(view), mainThread_(mainThread), playSound_(std::move(playSound)) {}

NotificationHandler::~NotificationHandler() {
  BeginDestroy();
}

void NotificationHandler::BeginDestroy() {
  mainThread_.Shutdown();
}

void NotificationHandler::HandleMessage(MemoryStream& stream, const FrameHeader& pack) {
  std::string_view plain(stream.Bytes());
  HandleMessage(pack.Msg_Id, plain.substr(stream.Position()));
}

void NotificationHandler::HandleMessage(uint32_t msgId, std::string_view payload) {
  switch (msgId) {
    case MsgAccountLogin:  // the answer to the account login: connected again
      OnConnectionState(1);
      break;
    case MsgNotify:
      HandleNotification(payload);
      break;
    default:
      break;
  }
}

void NotificationHandler::HandleNotification(std::string_view payload) {
  try {
    MemoryStream stream{std::string(payload)};
    std::string narrow;
    ReadStreamStr(stream, narrow);  // a payload too short for its count reads as empty
    std::string text = NarrowToUtf8(narrow);
    WriteLog("b- " + text, ltNormal);
    std::optional<Json> json = JsonParseObject(text);
    playSound_->AddList("叮咚.wav");  // every notification opens with the chime
    if (!json) {
      // Dropped without an acknowledgement: the entry tells why nothing else happened.
      WriteLog("notification is not a JSON object=GetTopAddMoneyMessage=", ltError);
      return;
    }
    switch (JsonInt(*json, "Cmd")) {
      case 1:
        PaymentReceived(text, *json);
        break;
      case 2:
        SendAlert(&NotificationHandler::ShowOrderAlert, text);
        break;
      case 3:
        playSound_->AddList("有客户端购买商品.wav");
        break;
      default:
        break;
    }
  } catch (const std::exception& e) {
    LogError(e, "GetTopAddMoneyMessage");
  }
}

void NotificationHandler::PaymentReceived(const std::string& text, const Json& json) {
  if (msgIdChecker_ == nullptr) throw std::runtime_error("the message-id store is not open");
  if (msgIdSender_ == nullptr) throw std::runtime_error("no link to acknowledge the payment on");
  std::string id = JsonText(json, "MessageId");
  // A payment recorded earlier is a repeat whether its announcement is done or still to come (it
  // is queued, or announced at the next start): either way it is heard once.
  if (msgIdChecker_->CheckMsgId(id, text) != MsgIdState::New) {
    WriteLog("重复：" + text, ltNormal);
  } else {
    try {
      AnnouncePayment(id, text, json);
    } catch (const PaymentWithoutDetails&) {
      // Delivering it again cannot help: it stays recorded, so that its next delivery is
      // acknowledged as a repeat instead of coming back for ever.
      try {
        msgIdChecker_->MarkUnannounceable(id);
      } catch (const std::exception& e) {
        LogError(e, "GetTopAddMoneyMessage");
      }
      throw;
    } catch (...) {
      // A failure that passes (the station is closing): the id goes again, so that the next
      // delivery, which comes as it was not acknowledged, announces the payment.
      try {
        msgIdChecker_->ForgetMsgId(id);
      } catch (const std::exception& e) {
        LogError(e, "GetTopAddMoneyMessage");
      }
      throw;
    }
  }
  msgIdSender_->SendMsgId(JsonText(json, "MessageId"));
}

void NotificationHandler::AnnouncePayment(const std::string& id, const std::string& text,
                                          const Json& json) {
  const Json* msg = JsonMember(json, "Msg");
  if (msg == nullptr || !msg->is_object()) throw PaymentWithoutDetails();
  std::string je = JsonText(*msg, "je");
  std::string details = AmountText(je) + kCrLf + "订单号:" + JsonText(*msg, "post_order_no") +
                        kCrLf + "支付时间:" + JsonText(json, "cTime");
  std::string alert;
  std::vector<std::string> voice;
  switch (JsonInt(*msg, "paytype")) {
    case 1:
      alert = "微信收款:" + details;
      voice.push_back("微信支付.wav");
      break;
    case 2:
      voice.push_back("支付宝支付.wav");
      alert = "支付宝收款:" + details;
      break;
    default:
      break;
  }
  voice.push_back("=" + je);
  voice.push_back("元.wav");
  // Heard to its end: only then does the store stop announcing it again after a restart.
  MsgIdChecker* checker = msgIdChecker_;
  playSound_->AddAnnouncement(std::move(voice), [checker, id] { checker->MarkAnnounced(id); });
  if (!SendAlert(&NotificationHandler::ShowPaymentAlert, alert))
    throw std::runtime_error("the main window is closing: payment alert not shown");
  WriteLog("tanchu-" + text, ltNormal);
}

void NotificationHandler::AnnounceWaitingPayments() {
  if (msgIdChecker_ == nullptr) return;
  try {
    for (const auto& [id, text] : msgIdChecker_->WaitingPayments()) {
      try {
        WriteLog("announcing a payment not heard before the station stopped: " + id, ltWarning);
        std::optional<Json> json = JsonParseObject(text);
        if (!json) throw PaymentWithoutDetails();
        playSound_->AddList("叮咚.wav");
        AnnouncePayment(id, text, *json);
      } catch (const PaymentWithoutDetails& e) {
        LogError(e, "AnnounceWaitingPayments");
        msgIdChecker_->MarkUnannounceable(id);
      }
    }
  } catch (const std::exception& e) {
    LogError(e, "AnnounceWaitingPayments");
  }
}

bool NotificationHandler::SendAlert(void (NotificationHandler::*show)(const std::string&),
                                    const std::string& text) {
  // The text stays the sender's: the send returns only once the main thread has run the call.
  return mainThread_.Send([this, show, &text] { (this->*show)(text); });
}

void NotificationHandler::OnConnectionState(int state) {
  mainThread_.Post([this, state] { ApplyConnectionState(state); });
}

// The three main-thread calls log under the routine name the station's logs have always shown.
void NotificationHandler::ApplyConnectionState(int state) {
  try {
    conState_ = state;
    view_.SetStatusLabel(conState_ == 1 ? kConnectedLabel : kDisconnectedLabel);
    ShowConState(conState_);
  } catch (const std::exception& e) {
    LogError(e, "TMainFrm.WndProc");
  }
}

void NotificationHandler::ShowPaymentAlert(const std::string& text) {
  try {
    view_.ShowAlert(kAlertCaption, text, kAlertImageIndex);
  } catch (const std::exception& e) {
    LogError(e, "TMainFrm.WndProc");
  }
}

void NotificationHandler::ShowOrderAlert(const std::string& text) {
  try {
    ShowOrderAlertUnguarded(text);
  } catch (const std::exception& e) {
    LogError(e, "TMainFrm.WndProc");
  }
}

void NotificationHandler::ShowConState(int n) {
  view_.RunScript("constate(" + std::to_string(n) + ")");
}

void NotificationHandler::ShowOrderAlertUnguarded(const std::string& text) {
  std::optional<Json> json = JsonParseObject(text);
  const Json* msg = json ? JsonMember(*json, "Msg") : nullptr;
  if (msg != nullptr && msg->is_object()) {
    std::string name = JsonText(*msg, "CpName");
    std::string alert = name + " 点购商品" + kCrLf;
    switch (JsonInt(*msg, "paytype")) {
      case 1:
        alert += "支付类型:微信";
        break;
      case 2:
        alert += "支付类型:支付宝";
        break;
      case 3:
        alert += "支付类型:现金";
        break;
      default:
        break;
    }
    alert += kCrLf + std::string("金额:") + AmountText(JsonText(*msg, "je"));
    // Byte by byte: digits, letters, '.' and '-' are spoken; the bytes of Chinese characters
    // (all above 0x7F in UTF-8) are silent.
    for (unsigned char b : name) playSound_->AddShuzhi(b);
    playSound_->AddList("号机点购商品.wav");
    view_.ShowAlert(kAlertCaption, alert, kAlertImageIndex);
  }
  view_.RunScript("TopAskUpdateXiaoShouList()");
}

}  // namespace tavro
