#!/usr/bin/env python3
"""Writes a tiny llama-architecture GGUF model with random weights.

Two layers, 64-wide embeddings, the vocabulary of a vocabulary-only GGUF file
and a chat template with tool calls; the weights come from a fixed seed, so
every run writes the same file. The model answers nonsense, quickly: it is for
exercising loading, prompting, sampling and streaming, not for quality.

usage: make_tiny_gguf.py <gguf-py dir> <vocab.gguf> <template.jinja> <out.gguf>
"""
import sys


def main() -> int:
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    gguf_py, vocab_path, template_path, out_path = sys.argv[1:]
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

    n_embd, n_layer, n_head, n_head_kv, n_ff, n_ctx = 64, 2, 4, 2, 128, 2048
    head_dim = n_embd // n_head
    with open(template_path, encoding="utf-8") as f:
        template = f.read()

    import os
    tmp_path = out_path + ".tmp"
    w = gguf.GGUFWriter(tmp_path, "llama")
    w.add_name("norbrel-tiny")
    w.add_context_length(n_ctx)
    w.add_embedding_length(n_embd)
    w.add_block_count(n_layer)
    w.add_feed_forward_length(n_ff)
    w.add_head_count(n_head)
    w.add_head_count_kv(n_head_kv)
    w.add_layer_norm_rms_eps(1e-5)
    w.add_rope_dimension_count(head_dim)
    w.add_vocab_size(n_vocab)
    w.add_file_type(gguf.LlamaFileType.ALL_F32)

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
        return (rng.standard_normal((rows, cols)) * 0.2).astype(np.float32)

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
