// http_reason.cpp: the transfer library's common failures in Portuguese.
#include "platform/http_reason.h"

#include <curl/curl.h>

namespace lumetra {

std::string transfer_reason(const Failure& failure) {
  // Codes are matched against curl's; a failure the transport makes with code 0, such as a reply
  // outside 200..299 carrying its status line, has no case here.
  switch (failure.code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "o nome do servidor não foi encontrado (DNS)";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "o nome do proxy não foi encontrado (DNS)";
    case CURLE_COULDNT_CONNECT:
      return "o servidor recusou a conexão ou não respondeu (desligado, porta errada ou "
             "bloqueado no caminho)";
    case CURLE_OPERATION_TIMEDOUT:
      return "o servidor demorou demais para responder";
    case CURLE_SSL_CONNECT_ERROR:
      return "a conexão segura (TLS) com o servidor não pôde ser estabelecida";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "o certificado do servidor não foi reconhecido";
    case CURLE_SSL_CACERT_BADFILE:
      return "o arquivo de autoridades certificadoras não pôde ser lido";
    case CURLE_GOT_NOTHING:
      return "o servidor fechou a conexão sem responder";
    case CURLE_SEND_ERROR:
    // A connection lost while sending or while receiving is told the same way.
    case CURLE_RECV_ERROR:
      return "a conexão com o servidor caiu durante a transferência";
    // A body that ended before the length the reply declared.
    case CURLE_PARTIAL_FILE:
      return "a resposta do servidor chegou incompleta";
    case CURLE_TOO_MANY_REDIRECTS:
      return "o servidor redirecionou a requisição vezes demais";
    // Any other code, CURLE_WRITE_ERROR with its file text among them, keeps the failure's own
    // message.
    default:
      return failure.message;
  }
}

}  // namespace lumetra
