#include "station/uMainFrm.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "base/Narrow.h"
#include "base/ULogger.h"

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
class EPaymentWithoutDetails : public std::runtime_error {
 public:
  EPaymentWithoutDetails() : std::runtime_error("payment notification without \"Msg\"") {}
};

}  // namespace

TMainFrm::TMainFrm(TMainFrmView& view, TMainThreadDispatcher& mainThread,
                   std::unique_ptr<TPlaySound> playSound)
    : FView(view), FMainThread(mainThread), FPlaySound(std::move(playSound)) {}

TMainFrm::~TMainFrm() {
  BeginDestroy();
}

void TMainFrm::BeginDestroy() {
  FMainThread.Shutdown();
}

void TMainFrm::RevcTopMessage(TMemoryStream& aStream, const THeadPackClient& aPack) {
  std::string_view plain(aStream.Bytes());
  RevcTopMessage(aPack.Msg_Id, plain.substr(aStream.Position()));
}

void TMainFrm::RevcTopMessage(uint32_t aMsgId, std::string_view aPayload) {
  switch (aMsgId) {
    case MsgAccountLogin:  // the answer to the account login: connected again
      OnConnectionState(1);
      break;
    case MsgNotify:
      GetTopAddMoneyMessage(aPayload);
      break;
    default:
      break;
  }
}

void TMainFrm::GetTopAddMoneyMessage(std::string_view aPayload) {
  try {
    TMemoryStream stream{std::string(aPayload)};
    std::string narrow;
    ReadStreamStr(stream, narrow);  // a payload too short for its count reads as empty
    std::string text = NarrowToUtf8(narrow);
    WriteLog("b- " + text, ltNormal);
    std::optional<Json> json = JsonParseObject(text);
    FPlaySound->AddList("叮咚.wav");  // every notification opens with the chime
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
        SendAlert(&TMainFrm::ShowOrderAlert, text);
        break;
      case 3:
        FPlaySound->AddList("有客户端购买商品.wav");
        break;
      default:
        break;
    }
  } catch (const std::exception& e) {
    LogError(e, "GetTopAddMoneyMessage");
  }
}

void TMainFrm::PaymentReceived(const std::string& aText, const Json& aJson) {
  if (FMsgIdChecker == nullptr) throw std::runtime_error("the message-id store is not open");
  if (FMsgIdSender == nullptr) throw std::runtime_error("no link to acknowledge the payment on");
  std::string id = JsonText(aJson, "MessageId");
  // A payment recorded earlier is a repeat whether its announcement is done or still to come (it
  // is queued, or announced at the next start): either way it is heard once.
  if (FMsgIdChecker->CheckMsgId(id, aText) != TMsgIdState::New) {
    WriteLog("重复：" + aText, ltNormal);
  } else {
    try {
      AnnouncePayment(id, aText, aJson);
    } catch (const EPaymentWithoutDetails&) {
      // Delivering it again cannot help: it stays recorded, so that its next delivery is
      // acknowledged as a repeat instead of coming back for ever.
      try {
        FMsgIdChecker->MarkUnannounceable(id);
      } catch (const std::exception& e) {
        LogError(e, "GetTopAddMoneyMessage");
      }
      throw;
    } catch (...) {
      // A failure that passes (the station is closing): the id goes again, so that the next
      // delivery, which comes as it was not acknowledged, announces the payment.
      try {
        FMsgIdChecker->ForgetMsgId(id);
      } catch (const std::exception& e) {
        LogError(e, "GetTopAddMoneyMessage");
      }
      throw;
    }
  }
  FMsgIdSender->SendMsgId(JsonText(aJson, "MessageId"));
}

void TMainFrm::AnnouncePayment(const std::string& aId, const std::string& aText,
                               const Json& aJson) {
  const Json* msg = JsonMember(aJson, "Msg");
  if (msg == nullptr || !msg->is_object()) throw EPaymentWithoutDetails();
  std::string je = JsonText(*msg, "je");
  std::string details = AmountText(je) + kCrLf + "订单号:" + JsonText(*msg, "post_order_no") +
                        kCrLf + "支付时间:" + JsonText(aJson, "cTime");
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
  TMsgIdChecker* checker = FMsgIdChecker;
  FPlaySound->AddAnnouncement(std::move(voice), [checker, aId] { checker->MarkAnnounced(aId); });
  if (!SendAlert(&TMainFrm::ShowPaymentAlert, alert))
    throw std::runtime_error("the main window is closing: payment alert not shown");
  WriteLog("tanchu-" + aText, ltNormal);
}

void TMainFrm::AnnounceWaitingPayments() {
  if (FMsgIdChecker == nullptr) return;
  try {
    for (const auto& [id, text] : FMsgIdChecker->WaitingPayments()) {
      try {
        WriteLog("announcing a payment not heard before the station stopped: " + id, ltWarning);
        std::optional<Json> json = JsonParseObject(text);
        if (!json) throw EPaymentWithoutDetails();
        FPlaySound->AddList("叮咚.wav");
        AnnouncePayment(id, text, *json);
      } catch (const EPaymentWithoutDetails& e) {
        LogError(e, "AnnounceWaitingPayments");
        FMsgIdChecker->MarkUnannounceable(id);
      }
    }
  } catch (const std::exception& e) {
    LogError(e, "AnnounceWaitingPayments");
  }
}

bool TMainFrm::SendAlert(void (TMainFrm::*show)(const std::string&), const std::string& aText) {
  // The text stays the sender's: the send returns only once the main thread has run the call.
  return FMainThread.Send([this, show, &aText] { (this->*show)(aText); });
}

void TMainFrm::OnConnectionState(int aState) {
  FMainThread.Post([this, aState] { ApplyConnectionState(aState); });
}

// The three main-thread calls log under the routine name the station's logs have always shown.
void TMainFrm::ApplyConnectionState(int aState) {
  try {
    FConState = aState;
    FView.SetStatusLabel(FConState == 1 ? kConnectedLabel : kDisconnectedLabel);
    ShowConState(FConState);
  } catch (const std::exception& e) {
    LogError(e, "TMainFrm.WndProc");
  }
}

void TMainFrm::ShowPaymentAlert(const std::string& aText) {
  try {
    FView.ShowAlert(kAlertCaption, aText, kAlertImageIndex);
  } catch (const std::exception& e) {
    LogError(e, "TMainFrm.WndProc");
  }
}

void TMainFrm::ShowOrderAlert(const std::string& aText) {
  try {
    ShowOrderAlertUnguarded(aText);
  } catch (const std::exception& e) {
    LogError(e, "TMainFrm.WndProc");
  }
}

void TMainFrm::ShowConState(int n) {
  FView.RunScript("constate(" + std::to_string(n) + ")");
}

void TMainFrm::ShowOrderAlertUnguarded(const std::string& aText) {
  std::optional<Json> json = JsonParseObject(aText);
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
    for (unsigned char b : name) FPlaySound->AddShuzhi(b);
    FPlaySound->AddList("号机点购商品.wav");
    FView.ShowAlert(kAlertCaption, alert, kAlertImageIndex);
  }
  FView.RunScript("TopAskUpdateXiaoShouList()");
}

}  // namespace tavro
