/*
 * Sorts the error of a page load in two steps: whether the load was merely given up, and which
 * sentence describes the failure. WebHost::OnLoadFailed puts both results into one Failure. The
 * lookups keep no state and accept a null error.
 */
#include "web/gtk/LoadErrorReason.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

namespace tavro {

bool IsAbandonedLoad(const GError* error) {
  if (!error) return false;
  // WebKit and GIO each have a cancel code of their own, so both are tested.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return true;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return true;
  return g_error_matches(error, WEBKIT_POLICY_ERROR,
                         WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
         g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE);
}

std::string LoadErrorReason(const GError* error) {
  if (!error) return "页面没有打开，原因不明";
  // Codes are unique only within their domain, so the domain is compared before any code.
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
        return "页面服务器拒绝连接：服务器没有运行，或地址中的端口不对";
      case G_IO_ERROR_TIMED_OUT:
        return "连接页面服务器超时：服务器没有响应，或网络不通";
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
        return "网络不通，连不上页面服务器：请检查网线和网络";
      case G_IO_ERROR_HOST_NOT_FOUND:
        return "找不到页面服务器：地址中的主机名无法解析";
      case G_IO_ERROR_CONNECTION_CLOSED:
        return "页面服务器中断了连接";
      case G_IO_ERROR_NOT_FOUND:
        return "页面文件不存在";
      case G_IO_ERROR_PERMISSION_DENIED:
        return "没有权限读取页面文件";
      // Leaves the switch, matches none of the later domains and ends at the general last
      // sentence; G_IO_ERROR_FAILED, for instance, gives "页面没有打开".
      default:
        break;
    }
  }
  if (error->domain == G_RESOLVER_ERROR) return "找不到页面服务器：地址中的主机名无法解析";
  if (error->domain == G_TLS_ERROR) return "页面服务器的安全证书无效，连接被拒绝";
  if (error->domain == WEBKIT_NETWORK_ERROR) {
    switch (error->code) {
      case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST:
        return "页面文件不存在";
      case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL:
        return "页面地址无效：不支持这种地址（应以 http:// 、https:// 或 file:// 开头）";
      case WEBKIT_NETWORK_ERROR_TRANSPORT:
        return "网络传输出错，页面没有收完";
      // Unlike the G_IO_ERROR switch, this one returns for every code.
      default:
        return "网络出错，页面没有打开";
    }
  }
  if (error->domain == WEBKIT_POLICY_ERROR) return "页面地址无效，无法打开";
  return "页面没有打开";
}

}  // namespace tavro
