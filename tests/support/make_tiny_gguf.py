#!/usr/bin/env python3
"""Writes a llama-architecture GGUF model with random weights.

The default class, "tiny": two layers, 64-wide embeddings, F32. The model
answers nonsense, quickly: it is for exercising loading, prompting, sampling
and streaming, not for quality. The class "0.5b" has the shape of a real small
model (28 layers, 896-wide embeddings with 14 query and 2 key/value heads, a
4,864-wide feed-forward layer: about 0.5 billion parameters with the output
matrix) in F16, so that prompt evaluation and decoding take as long as they do
on a model of that size; quantise it with llama.cpp for the other types.

Both take the vocabulary of a vocabulary-only GGUF file and a chat template
with tool calls; the weights come from a fixed seed, so every run writes the
same file.

usage: make_tiny_gguf.py <gguf-py dir> <vocab.gguf> <template.jinja> <out.gguf> [tiny|0.5b]
"""
import sys


def main() -> int:
    if len(sys.argv) not in (5, 6) or (len(sys.argv) == 6 and sys.argv[5] not in ("tiny", "0.5b")):
        print(__doc__, file=sys.stderr)
        return 2
    gguf_py, vocab_path, template_path, out_path = sys.argv[1:5]
    size = sys.argv[5] if len(sys.argv) == 6 else "tiny"
    sys.path.insert(0, gguf_py)
    import numpy as np
    import gguf

    vocab = gguf.GGUFReader(vocab_path)

    def field(name):
        return vocab.fields[name]

    def scalar(name):
        return field(name).contents()

    tokens = field("tokenizer.ggml.tokens").contents()
    scores = field("tokenizer.ggml.scores").contents()
    types = field("tokenizer.ggml.token_type").contents()
    n_vocab = len(tokens)

    if size == "tiny":
        n_embd, n_layer, n_head, n_head_kv, n_ff, n_ctx = 64, 2, 4, 2, 128, 2048
        weight_type, file_type = np.float32, gguf.LlamaFileType.ALL_F32
    else:
        n_embd, n_layer, n_head, n_head_kv, n_ff, n_ctx = 896, 28, 14, 2, 4864, 4096
        weight_type, file_type = np.float16, gguf.LlamaFileType.MOSTLY_F16
    head_dim = n_embd // n_head
    with open(template_path, encoding="utf-8") as f:
        template = f.read()

    import os
    tmp_path = out_path + ".tmp"
    w = gguf.GGUFWriter(tmp_path, "llama")
    w.add_name("norbrel-tiny" if size == "tiny" else "norbrel-random-0.5b")
    w.add_context_length(n_ctx)
    w.add_embedding_length(n_embd)
    w.add_block_count(n_layer)
    w.add_feed_forward_length(n_ff)
    w.add_head_count(n_head)
    w.add_head_count_kv(n_head_kv)
    w.add_layer_norm_rms_eps(1e-5)
    w.add_rope_dimension_count(head_dim)
    w.add_vocab_size(n_vocab)
    w.add_file_type(file_type)

    w.add_tokenizer_model(scalar("tokenizer.ggml.model"))
    w.add_tokenizer_pre(scalar("tokenizer.ggml.pre"))
    w.add_token_list(tokens)
    w.add_token_scores(scores)
    w.add_token_types(types)
    w.add_bos_token_id(scalar("tokenizer.ggml.bos_token_id"))
    w.add_eos_token_id(scalar("tokenizer.ggml.eos_token_id"))
    w.add_unk_token_id(scalar("tokenizer.ggml.unknown_token_id"))
    w.add_add_bos_token(True)
    w.add_add_eos_token(False)
    w.add_chat_template(template)

    rng = np.random.default_rng(1234)

    def mat(rows, cols):
        if size == "tiny":
            return (rng.standard_normal((rows, cols)) * 0.2).astype(np.float32)
        # Scaled by the width the matrix reads, so activations keep their size
        # through the layers; drawn in single precision to spare memory.
        return (rng.standard_normal((rows, cols), dtype=np.float32) * (1.6 / np.sqrt(cols))).astype(weight_type)

    def ones(n):
        return np.ones(n, dtype=np.float32)

    w.add_tensor("token_embd.weight", mat(n_vocab, n_embd))
    for i in range(n_layer):
        p = f"blk.{i}."
        w.add_tensor(p + "attn_norm.weight", ones(n_embd))
        w.add_tensor(p + "attn_q.weight", mat(n_embd, n_embd))
        w.add_tensor(p + "attn_k.weight", mat(n_head_kv * head_dim, n_embd))
        w.add_tensor(p + "attn_v.weight", mat(n_head_kv * head_dim, n_embd))
        w.add_tensor(p + "attn_output.weight", mat(n_embd, n_embd))
        w.add_tensor(p + "ffn_norm.weight", ones(n_embd))
        w.add_tensor(p + "ffn_gate.weight", mat(n_ff, n_embd))
        w.add_tensor(p + "ffn_up.weight", mat(n_ff, n_embd))
        w.add_tensor(p + "ffn_down.weight", mat(n_embd, n_ff))
    w.add_tensor("output_norm.weight", ones(n_embd))
    w.add_tensor("output.weight", mat(n_vocab, n_embd))

    w.write_header_to_file()
    w.write_kv_data_to_file()
    w.write_tensors_to_file()
    w.close()
    os.replace(tmp_path, out_path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
