// What a `Motion` costs over loopback, beside gRPC alone carrying the same bytes.

#include <grpcpp/create_channel.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include <thread>

#include "bench/ratio.h"
#include "engine/src/foreign_executor/server.h"
#include "engine/src/foreign_executor/transport.h"
#include "engine/src/plan/motion/motion.h"
#include "engine/tests/support/plans.h"

namespace {

using namespace engine;

constexpr int BLOCKS = 4000;
constexpr int BLOCK_ROWS = 4096;
constexpr size_t CHANNEL_SIZE = 4;

/// Waits for the one operation in flight.
bool completes(grpc::CompletionQueue& queue) {
  void* tag = nullptr;
  bool ok = false;
  return queue.Next(&tag, &ok) && ok;
}

/// A server that repeats one ready message, and a client that drops what it gets.
class BareStream {
 public:
  explicit BareStream(const grpc::ByteBuffer& message) : message_(message) {
    int port = 0;
    grpc::ServerBuilder builder;
    // Port 0 lets the system choose. The number is known only after `BuildAndStart`, so the
    // channel has to be created after it.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterAsyncGenericService(&service_);
    server_queue_ = builder.AddCompletionQueue();
    server_ = builder.BuildAndStart();
    grpc::ChannelArguments arguments;
    // Keeps a proxy set in the environment from getting between the client and the loopback
    // address.
    arguments.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
    channel_ = grpc::CreateCustomChannel(fmt::format("127.0.0.1:{}", port),
                                         grpc::InsecureChannelCredentials(), arguments);
  }
  ~BareStream() {
    // gRPC requires the server to be shut down before its completion queue.
    server_->Shutdown();
    server_queue_->Shutdown();
    while (completes(*server_queue_)) {
    }
  }

  void run() {
    // Declared first and so destroyed last: the thread is joined after the call and its context
    // are gone.
    const std::jthread serving([this] { serve(); });
    const std::string method = "/bare/Stream";
    grpc::ClientContext context;
    const auto call = grpc::GenericStub(channel_).PrepareCall(&context, method, &client_queue_);
    call->StartCall(this);
    completes(client_queue_);
    int received = 0;
    // The comma starts a read and then waits for it; the wait gives false at the end of the
    // stream, which ends the loop.
    for (grpc::ByteBuffer buffer; call->Read(&buffer, this), completes(client_queue_);) ++received;
    grpc::Status status;
    call->Finish(&status, this);
    if (!completes(client_queue_) || received != BLOCKS) panic("the bare stream failed");
  }

 private:
  void serve() {
    grpc::GenericServerContext context;
    grpc::GenericServerAsyncReaderWriter call(&context);
    service_.RequestCall(&context, &call, server_queue_.get(), server_queue_.get(), this);
    // The first wait is for the call to arrive, and each later one for the write before. With 2
    // blocks it goes: call, write, wait, write, wait, stop. Waiting before the test of `sent`
    // matters, as otherwise the last write would still be pending when `Finish` starts.
    for (int sent = 0; completes(*server_queue_) && sent < BLOCKS; ++sent) call.Write(message_, this);
    call.Finish(grpc::Status::OK, this);
    completes(*server_queue_);
  }

  grpc::ByteBuffer message_;
  grpc::AsyncGenericService service_;
  std::unique_ptr<grpc::ServerCompletionQueue> server_queue_;
  std::unique_ptr<grpc::Server> server_;
  grpc::CompletionQueue client_queue_;
  std::shared_ptr<grpc::Channel> channel_;
};

Async<void> drain(const Sender<TaskCmd>& motion) {
  auto [sender, outputs] = async::channel<TaskOutput>(CHANNEL_SIZE);
  co_await Task::exec(motion, {.output = std::move(sender)});
  // Counts only the outputs that carry data, so an error in the stream leaves the count short and
  // is caught below.
  int received = 0;
  while (const auto output = co_await outputs.recv()) received += int{output->data() != nullptr};
  if (received != BLOCKS) panic("the motion failed");
}

}  // namespace

int main() {
  using namespace foreign_executor;
  // The peer runs in this same process, so both sides of the comparison have client and server on
  // one machine.
  const server::ForeignExecutorServer peer("127.0.0.1:0");
  plan::motion::Motion motion;
  motion.target_url = fmt::format("http://127.0.0.1:{}", peer.port());
  // 4000 * 4096 = 16,384,000 rows of 4 bytes, which fill 4000 blocks of 16,384 bytes of values
  // each.
  motion.task = test::task_of(fmt::format(R"({{"type":"Series","from":0,"to":{}}})", BLOCKS * BLOCK_ROWS), {},
                              {ColumnType::INT4});
  test::RunOptions options;
  options.config.channel_size = CHANNEL_SIZE;
  test::Prepared task(test::task_of(motion), options);

  std::string frame;
  // Takes the first block of a real run and wraps it as a response, so that the bare stream
  // repeats a message of the size that the Motion carries.
  test::must(task.start().next()->generic_write(frame));
  BareStream bare(transport::to_buffer(ForeignResponse{.body = Bytes(std::move(frame))}));

  // At least 0.7 means that the Motion may take up to about 1.43 times as long as the bare stream.
  bench::compare(
      "4000 messages of 16 KB by a bare gRPC stream / by a Motion", [&] { bare.run(); },
      [&] { async::spawn_and_wait(drain(task.commands())); }, bench::at_least(0.7));
}
