// The audio export: the ranges of the source's audio are decoded, cut to the sample, joined and
// encoded to AAC in one M4A file. The source's metadata and cover art are copied.
#include "segments/export_session.h"
#include "segments/export_texts.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace {

// Decodes the chosen audio stream range by range, trims each decoded frame to the samples inside
// the range, and passes them through a resampler and a FIFO to one AAC encoder.
// ExportSession::transcode drives the source side: seeking, decoding, trimming and progress.
// AacWriter owns the codecs and the output side, and its sample counter runs on across ranges, so
// the joined ranges get gapless timestamps. The order matters: the writer is opened and the cover
// streams are added before the header, samples are pushed after it, and finish comes before the
// trailer.
constexpr qint64 kPrerollMs = 100;  // decoded before a range's start and dropped (decoder warm-up)
// In bits per second: mono output gets 96000, stereo 192000.
constexpr int64_t kBitRatePerChannel = 96000;

// Keeps a supported rate, otherwise takes the nearest higher one, or the highest when none is
// higher. With 48000, 44100 and 32000 on offer, 37800 becomes 44100 and 96000 becomes 48000. The
// list ends with a zero; an encoder without a list gets the source rate unchanged.
int chooseRate(const AVCodec *encoder, int rate) {
  if (!encoder->supported_samplerates) return rate;
  int above = 0, highest = 0;
  for (const int *r = encoder->supported_samplerates; *r; ++r) {
    if (*r == rate) return rate;
    if (*r > rate && (!above || *r < above)) above = *r;
    highest = std::max(highest, *r);
  }
  return above ? above : highest;
}

// Without an exact match in the encoder's list, or without a list, the output falls back to stereo
// or mono, so a six-channel source may be mixed down to two. The caller must uninit the layout
// written to out.
void chooseLayout(const AVCodec *encoder, const AVChannelLayout &in, AVChannelLayout *out) {
  if (encoder->ch_layouts)
    for (const AVChannelLayout *l = encoder->ch_layouts; l->nb_channels; ++l)
      if (av_channel_layout_compare(l, &in) == 0) {
        av_channel_layout_copy(out, l);
        return;
      }
  av_channel_layout_default(out, in.nb_channels >= 2 ? 2 : 1);
}

// Call open once, then push as often as needed, then finish once. The muxer header has to be
// written between open and the first push, because push may already write packets. The output
// context and input stream are borrowed and must outlive the writer.
class AacWriter {
 public:
  AacWriter(AVFormatContext *output, AVStream *input) : oc(output), ist(input) {}
  ~AacWriter() { av_channel_layout_uninit(&swrLayout); }
  AacWriter(const AacWriter &) = delete;
  AacWriter &operator=(const AacWriter &) = delete;
  int open();
  // Adds samples [from, from + count) of a decoded frame.
  int push(const AVFrame *frame, int from, int count);
  int finish();
  AVCodecContext *decoder() const { return dec.get(); }
  // Samples handed to the encoder so far; still zero after finish when no range produced audio.
  int64_t samples() const { return nextPts; }

 private:
  int ensureResampler(const AVFrame *frame);
  int encodeFrom(bool last);
  int send(const AVFrame *frame);

  AVFormatContext *oc;
  AVStream *ist;
  // Belongs to the output context, which frees it.
  AVStream *ost = nullptr;
  ff::Codec dec, enc;
  ff::Resampler swr;
  ff::Fifo fifo;
  ff::Frame scratch = ff::newFrame();
  ff::Packet packet = ff::newPacket();
  // The input rate, format and layout that swr was built for; ensureResampler compares each frame
  // with them.
  int swrRate = 0;
  AVSampleFormat swrFormat = AV_SAMPLE_FMT_NONE;
  AVChannelLayout swrLayout{};
  int64_t nextPts = 0;  // encoder time base (one tick per sample)
};

int AacWriter::open() {
  const AVCodec *decoder = avcodec_find_decoder(ist->codecpar->codec_id);
  const AVCodec *encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!decoder || !encoder || !scratch || !packet) return AVERROR_DECODER_NOT_FOUND;
  dec.reset(avcodec_alloc_context3(decoder));
  enc.reset(avcodec_alloc_context3(encoder));
  if (!dec || !enc) return AVERROR(ENOMEM);
  int ret = avcodec_parameters_to_context(dec.get(), ist->codecpar);
  if (ret < 0) return ret;
  // Tells the decoder the unit of packet timestamps, which it needs for timing the frames it
  // returns.
  dec->pkt_timebase = ist->time_base;
  if ((ret = avcodec_open2(dec.get(), decoder, nullptr)) < 0) return ret;

  AVChannelLayout inLayout{};
  // A missing or unordered layout is replaced by the default one for its channel count, with at
  // least one channel, so that chooseLayout has something definite to compare.
  if (av_channel_layout_check(&ist->codecpar->ch_layout) && ist->codecpar->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_copy(&inLayout, &ist->codecpar->ch_layout);
  else
    av_channel_layout_default(&inLayout, std::max(1, ist->codecpar->ch_layout.nb_channels));
  chooseLayout(encoder, inLayout, &enc->ch_layout);
  av_channel_layout_uninit(&inLayout);
  enc->sample_rate = chooseRate(encoder, ist->codecpar->sample_rate > 0 ? ist->codecpar->sample_rate : 48000);
  enc->sample_fmt = encoder->sample_fmts ? encoder->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
  enc->bit_rate = kBitRatePerChannel * enc->ch_layout.nb_channels;
  enc->time_base = AVRational{1, enc->sample_rate};
  // Has to be set before the encoder is opened: such containers keep the codec configuration in
  // their header rather than in the packets.
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if ((ret = avcodec_open2(enc.get(), encoder, nullptr)) < 0) return ret;

  ost = avformat_new_stream(oc, nullptr);
  if (!ost) return AVERROR(ENOMEM);
  // Copied after avcodec_open2, since opening the encoder fills in the configuration data the
  // muxer needs.
  if ((ret = avcodec_parameters_from_context(ost->codecpar, enc.get())) < 0) return ret;
  ost->time_base = enc->time_base;
  av_dict_copy(&ost->metadata, ist->metadata, 0);
  // Starts with room for four encoder frames, 4096 samples at a frame size of 1024;
  // av_audio_fifo_write enlarges it when needed.
  fifo.reset(av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, enc->frame_size * 4));
  return fifo ? 0 : AVERROR(ENOMEM);
}

int AacWriter::ensureResampler(const AVFrame *f) {
  if (swr && f->sample_rate == swrRate && f->format == swrFormat && !av_channel_layout_compare(&f->ch_layout, &swrLayout))
    return 0;
  AVChannelLayout in{};
  if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) av_channel_layout_default(&in, f->ch_layout.nb_channels);
  else av_channel_layout_copy(&in, &f->ch_layout);
  SwrContext *raw = nullptr;
  int ret = swr_alloc_set_opts2(&raw, &enc->ch_layout, enc->sample_fmt, enc->sample_rate, &in,
                                AVSampleFormat(f->format), f->sample_rate, 0, nullptr);
  av_channel_layout_uninit(&in);
  // Takes ownership before the result is checked, so the context is released on the error paths
  // too.
  swr.reset(raw);
  if (ret < 0 || (ret = swr_init(swr.get())) < 0) return ret;
  swrRate = f->sample_rate;
  swrFormat = AVSampleFormat(f->format);
  av_channel_layout_uninit(&swrLayout);
  // Stores the frame's own layout, not the substitute made for an unspecified one. The substitute
  // would never compare equal to the next such frame, and the resampler would be rebuilt each
  // time.
  return av_channel_layout_copy(&swrLayout, &f->ch_layout);
}

int AacWriter::push(const AVFrame *f, int from, int count) {
  int ret = ensureResampler(f);
  if (ret < 0) return ret;
  const int bytes = av_get_bytes_per_sample(AVSampleFormat(f->format));
  const bool planar = av_sample_fmt_is_planar(AVSampleFormat(f->format));
  const int channels = f->ch_layout.nb_channels;
  std::vector<const uint8_t *> in(planar ? channels : 1);
  // Planar audio has one pointer per channel, interleaved audio a single one whose step covers all
  // channels. Skipping 100 samples moves 400 bytes in interleaved 16-bit stereo, and 400 bytes in
  // every plane of planar float.
  for (size_t p = 0; p < in.size(); ++p) in[p] = f->extended_data[p] + size_t(from) * bytes * (planar ? 1 : channels);
  const int room = swr_get_out_samples(swr.get(), count);
  av_frame_unref(scratch.get());
  scratch->format = enc->sample_fmt;
  // The estimate is an upper bound that includes samples buffered in the resampler. At least one
  // is requested because av_frame_get_buffer rejects an empty audio frame.
  scratch->nb_samples = std::max(room, 1);
  if ((ret = av_channel_layout_copy(&scratch->ch_layout, &enc->ch_layout)) < 0) return ret;
  if ((ret = av_frame_get_buffer(scratch.get(), 0)) < 0) return ret;
  const int made = swr_convert(swr.get(), scratch->data, scratch->nb_samples, in.data(), count);
  if (made < 0) return made;
  if (made > 0 && av_audio_fifo_write(fifo.get(), reinterpret_cast<void **>(scratch->data), made) < made)
    return AVERROR(ENOMEM);
  return encodeFrom(false);
}

// Sends full encoder frames and leaves the rest in the FIFO for the next push. With 2500 samples
// and a frame size of 1024, two frames go out and 452 samples stay; when last is set, those follow
// as a short final frame.
int AacWriter::encodeFrom(bool last) {
  while (av_audio_fifo_size(fifo.get()) >= enc->frame_size || (last && av_audio_fifo_size(fifo.get()) > 0)) {
    const int n = std::min(av_audio_fifo_size(fifo.get()), enc->frame_size);
    // A new frame each round, because the encoder may keep a reference to the one it was given.
    ff::Frame frame = ff::newFrame();
    if (!frame) return AVERROR(ENOMEM);
    frame->nb_samples = n;
    frame->format = enc->sample_fmt;
    frame->sample_rate = enc->sample_rate;
    int ret = av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
    if (ret < 0 || (ret = av_frame_get_buffer(frame.get(), 0)) < 0) return ret;
    if (av_audio_fifo_read(fifo.get(), reinterpret_cast<void **>(frame->data), n) < n) return AVERROR_BUG;
    frame->pts = nextPts;
    nextPts += n;
    if ((ret = send(frame.get())) < 0) return ret;
  }
  return 0;
}

// Draining until EAGAIN after every frame leaves the encoder ready to accept the next one. A null
// frame starts the final flush, which ends with AVERROR_EOF.
int AacWriter::send(const AVFrame *frame) {
  int ret = avcodec_send_frame(enc.get(), frame);
  if (ret < 0) return ret;
  for (;;) {
    ret = avcodec_receive_packet(enc.get(), packet.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return 0;
    if (ret < 0) return ret;
    packet->stream_index = ost->index;
    // The muxer may have changed the stream's time base while writing the header, so the encoder's
    // cannot be assumed here.
    av_packet_rescale_ts(packet.get(), enc->time_base, ost->time_base);
    if ((ret = av_interleaved_write_frame(oc, packet.get())) < 0) return ret;
  }
}

// Empties the stages in the order the samples pass them: resampler, FIFO, encoder. swr is null
// when nothing was ever pushed.
int AacWriter::finish() {
  if (swr) {
    // What the resampler still holds.
    const int room = swr_get_out_samples(swr.get(), 0);
    if (room > 0) {
      av_frame_unref(scratch.get());
      scratch->format = enc->sample_fmt;
      scratch->nb_samples = room;
      int ret = av_channel_layout_copy(&scratch->ch_layout, &enc->ch_layout);
      if (ret < 0 || (ret = av_frame_get_buffer(scratch.get(), 0)) < 0) return ret;
      const int made = swr_convert(swr.get(), scratch->data, room, nullptr, 0);
      if (made > 0) av_audio_fifo_write(fifo.get(), reinterpret_cast<void **>(scratch->data), made);
    }
  }
  int ret = encodeFrom(true);
  return ret < 0 ? ret : send(nullptr);
}

}  // namespace

ExportSession::Outcome ExportSession::transcode(AVFormatContext *oc) {
  AVFormatContext *ic = asset->context();
  const int audio = av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (audio < 0) return {Status::Failed, ff::errorText(audio)};
  AVStream *ist = ic->streams[audio];
  AacWriter writer(oc, ist);
  int ret = writer.open();
  if (ret < 0) return {Status::Failed, ff::errorText(ret)};
  std::vector<std::pair<AVStream *, const AVStream *>> covers;
  for (const Track &t : tracksFor(oc->oformat)) {
    AVStream *ost = avformat_new_stream(oc, nullptr);
    if (!ost || (ret = ff::copyStream(ost, ic->streams[t.source], oc->oformat, true)) < 0)
      return {Status::Failed, ff::errorText(ost ? ret : AVERROR(ENOMEM))};
    covers.emplace_back(ost, ic->streams[t.source]);
  }
  av_dict_copy(&oc->metadata, ic->metadata, 0);
  if ((ret = avformat_write_header(oc, nullptr)) < 0) return {Status::Failed, ff::errorText(ret)};
  // Pictures need the header written first, and go in ahead of the audio.
  for (auto &[ost, in] : covers)
    if ((ret = ff::writeCover(oc, ost, in)) < 0) return {Status::Failed, ff::errorText(ret)};

  // Ranges count from the start of the file, timestamps from the container's start time. With a
  // start time of 1.4 s, a range at 10000 ms is sought at 11300 ms, preroll included.
  const int64_t base = ic->start_time != AV_NOPTS_VALUE && ic->start_time > 0 ? ic->start_time : 0;
  const AVRational ms{1, 1000};
  AVCodecContext *dec = writer.decoder();
  ff::Packet pkt = ff::newPacket();
  ff::Frame frame = ff::newFrame();
  if (!pkt || !frame) return {Status::Failed, ff::errorText(AVERROR(ENOMEM))};
  qint64 doneMs = 0;
  for (const TimeRange &r : ranges) {
    const int64_t b = av_rescale_q(base, AVRational{1, AV_TIME_BASE}, ist->time_base);
    const int64_t target = av_rescale_q(std::max<qint64>(0, r.start - kPrerollMs), ms, ist->time_base) + b;
    // The target is also the upper limit, so the seek does not land after it and cut into the
    // preroll.
    if (avformat_seek_file(ic, audio, INT64_MIN, target, target, 0) < 0 && r.start > kPrerollMs)
      return {Status::Failed, QString::fromUtf8(exporttext::kCannotJoin)};
    // Drops frames from before the seek, and lets a decoder drained at the end of the file for one
    // range accept packets for the next.
    avcodec_flush_buffers(dec);
    int64_t expected = AV_NOPTS_VALUE;  // where the next frame starts when it carries no time, in samples
    bool past = false, eof = false;
    while (!past && !eof) {
      if (cancelled()) return {Status::Cancelled, {}};
      ret = av_read_frame(ic, pkt.get());
      if (ret == AVERROR_EOF) eof = true;
      else if (ret < 0) return {Status::Failed, ff::errorText(ret)};
      else if (pkt->stream_index != audio) {
        av_packet_unref(pkt.get());
        continue;
      }
      // At the end of the file a null packet makes the decoder release the frames it still holds.
      // A damaged packet is skipped rather than ending the export.
      ret = avcodec_send_packet(dec, eof ? nullptr : pkt.get());
      av_packet_unref(pkt.get());
      if (ret < 0 && ret != AVERROR_INVALIDDATA) return {Status::Failed, ff::errorText(ret)};
      while (!past && (ret = avcodec_receive_frame(dec, frame.get())) >= 0) {
        const int rate = frame->sample_rate;
        // Range limits in samples at this frame's own rate: 1500 ms at 44100 Hz is sample 66150,
        // plus the container's offset.
        const int64_t first = av_rescale(r.start, rate, 1000) + av_rescale(base, rate, AV_TIME_BASE);
        const int64_t last = av_rescale(r.end, rate, 1000) + av_rescale(base, rate, AV_TIME_BASE);
        int64_t at = frame->best_effort_timestamp != AV_NOPTS_VALUE
                         ? av_rescale_q(frame->best_effort_timestamp, ist->time_base, AVRational{1, rate})
                         : (expected != AV_NOPTS_VALUE ? expected : first);
        expected = at + frame->nb_samples;
        // The overlap of frame and range. A 1024-sample frame at 65536 with first at 66150 skips
        // 614 samples and pushes 410; a preroll frame has no overlap and is dropped.
        const int64_t from = std::max(first, at), to = std::min(last, at + frame->nb_samples);
        if (at >= last) past = true;
        else if (to > from && (ret = writer.push(frame.get(), int(from - at), int(to - from))) < 0)
          return {Status::Failed, ff::errorText(ret)};
        // The clamp holds progress at the range's start while preroll frames are decoded.
        report(doneMs + std::clamp<qint64>(av_rescale(to - av_rescale(base, rate, AV_TIME_BASE), 1000, rate) - r.start,
                                           0, r.end - r.start));
        av_frame_unref(frame.get());
      }
      if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_EOF && ret != AVERROR_INVALIDDATA)
        return {Status::Failed, ff::errorText(ret)};
    }
    // Counts the full range even when the source ended inside it, so progress still reaches the
    // total.
    doneMs += r.end - r.start;
    report(doneMs);
  }
  if ((ret = writer.finish()) < 0) return {Status::Failed, ff::errorText(ret)};
  if (writer.samples() == 0) return {Status::Failed, {}};  // nothing decoded inside the segments
  if ((ret = av_write_trailer(oc)) < 0) return {Status::Failed, ff::errorText(ret)};
  return {Status::Completed, {}};
}
