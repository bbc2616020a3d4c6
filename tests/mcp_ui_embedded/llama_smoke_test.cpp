/*
 * Loads just the vocabulary of a model file through llama.cpp, turns a sentence into tokens and
 * joins their pieces back into text that must still contain the sentence.
 */
#include <gtest/gtest.h>

#include <llama.h>

#include <vector>

namespace {

TEST(Foundation_Smoke, LlamaLoadsVocabularyAndTokenises) {
    llama_backend_init();
    llama_model_params params = llama_model_default_params();
    params.vocab_only = true;
    const std::string path = std::string(NORBREL_LLAMA_VOCAB_DIR) + "/ggml-vocab-llama-spm.gguf";
    llama_model* model = llama_model_load_from_file(path.c_str(), params);
    ASSERT_NE(model, nullptr) << path;
    const llama_vocab* vocab = llama_model_get_vocab(model);
    const std::string text = "Hello world from norbrel";
    std::vector<llama_token> tokens(64);
    int n = llama_tokenize(vocab, text.c_str(), static_cast<int32_t>(text.size()), tokens.data(),
                           static_cast<int32_t>(tokens.size()), true, false);
    // A negative count means the token buffer was too small, so this check also guards the loop
    // below, which indexes the buffer up to n.
    ASSERT_GT(n, 2);
    std::string round;
    for (int i = 0; i < n; ++i) {
        char buf[64];
        int len = llama_token_to_piece(vocab, tokens[i], buf, sizeof buf, 0, false);
        if (len > 0) round.append(buf, len);
    }
    EXPECT_NE(round.find("Hello world from norbrel"), std::string::npos) << round;
    llama_model_free(model);
    llama_backend_free();
}

} // namespace
